/* novrix-sql --app-tables --plan --param ts:2003-03-05T00:00:00 --param ts:2003-03-05T23:59:59 */
/* Where the pieces of a WHERE clause go: an indexed date range is one index filter with no per-row test, a
   condition no index helps is tested per row on one table but filters the driver of a join, a condition on the
   inner table of a join is tested per row, also an indexed one behind a left outer join, whose null rows it must
   remove. */
insert into qvnames (name) values ('Smith');
insert into qvnumbers values (1, '5550001', 'Work');
insert into qvnumbers values (1, '5550002', null);
insert into qvlog values ('2003-03-05 08:00:00', 'ADAMS', '5550001', 2, 0);
insert into qvlog values ('2003-03-05 09:00:00', 'BAKER', '5550002', null, 0);
insert into qvlog values ('2003-03-05 10:00:00', 'ALLEN', '5559999', 4, 0);
insert into qvlog values ('2003-03-06 10:00:00', 'ABBOT', '5550002', 1, 0);
select name from qvlog where date >= ? and date <= ?;
select name from qvlog where upper(name) like 'A%';
select name, rings from qvlog where not (rings > 2);
select qvlog.name, qvnumbers.location from qvlog, qvnumbers
 where qvlog.number = qvnumbers.phone_num and upper(qvlog.name) like 'A%' and qvnumbers.location = 'Work';
select qvlog.name, qvnumbers.phone_num from qvlog left outer join qvnumbers on qvnumbers.phone_num = qvlog.number
 where qvnumbers.phone_num = '5550002';
/* A comparison written with its constant first is turned round for the filter, its operator with it. */
select name from qvlog where 1 < rings and 4 >= rings;
select name from qvlog where '2003-03-05 09:00:00' <= date and '2003-03-06 00:00:00' > date;
