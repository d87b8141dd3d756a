/* novrix-sql --app-tables --plan --param ts:2003-03-05T00:00:00 --param ts:2003-03-06T23:59:59 --param ts:2003-03-05T00:00:00 --param ts:2003-03-06T23:59:59 --param ts:2003-03-05T00:00:00 --param ts:2003-03-06T23:59:59 --param ts:2003-03-06T00:00:00 --param ts:2003-03-06T23:59:59 */
/* The call-log view with the phone-book names on and off, and in the chained form: one row per call in the range,
   newest first; a known number shows the entry's name (with its location), an unknown number and a number whose
   entry is gone show the logged name. qvlog drives with its date filter on its index. */
insert into qvnames (name) values ('Smith');
insert into qvnames (name) values ('Jones');
insert into qvnumbers values (1, '5550001', 'Work');
insert into qvnumbers values (1, '5550002', null);
insert into qvnumbers values (2, '5550003', null);
insert into qvnumbers values (9, '5550009', 'Gone');
insert into qvlog values ('2003-03-04 23:00:00', 'EARLY', '5550001', 1, 0);
insert into qvlog values ('2003-03-05 08:00:00', 'CALLER A', '5550001', 2, 0);
insert into qvlog values ('2003-03-05 09:00:00', 'CALLER B', '5550002', 3, 0);
insert into qvlog values ('2003-03-05 10:00:00', 'CALLER C', '5550003', 4, 0);
insert into qvlog values ('2003-03-06 11:00:00', 'UNKNOWN', '5559999', 5, 0);
insert into qvlog values ('2003-03-06 12:00:00', 'ORPHAN', '5550009', 6, 0);
insert into qvlog values ('2003-03-06 13:00:00', 'NO NUMBER', null, 7, 0);
insert into qvlog values ('2003-03-07 01:00:00', 'LATE', '5550001', 8, 0);
select
 qvlog.date,
 IFNULL(qvnames.name, qvlog.name, IFNULL(qvnumbers.location, qvnames.name, qvnames.name + ' - ' +  qvnumbers.location)) name,
 qvlog.number,
 qvlog.rings,
 qvlog.call_params,
 IFNULL(qvnames.name, 0, 1) phonebook_name
from qvnames, qvlog
 LEFT OUTER JOIN qvnumbers ON qvnumbers.phone_num = qvlog.number
where qvnumbers.record_num = qvnames.record_num
 and qvlog.date >= ?
 and qvlog.date <= ?
order by qvlog.date desc;
select
 qvlog.date,
 qvlog.name,
 qvlog.number,
 qvlog.rings,
 qvlog.call_params,
 IFNULL(qvnames.name, 0, 1) phonebook_name
from qvnames, qvlog
 LEFT OUTER JOIN qvnumbers ON qvnumbers.phone_num = qvlog.number
where qvnumbers.record_num = qvnames.record_num
 and qvlog.date >= ?
 and qvlog.date <= ?
order by qvlog.date desc;
select qvlog.date,
 IFNULL(qvnames.name, qvlog.name, IFNULL(qvnumbers.location, qvnames.name, qvnames.name + ' - ' +  qvnumbers.location)) name,
 IFNULL(qvnames.name, 0, 1) phonebook_name
from qvlog
 LEFT OUTER JOIN qvnumbers ON qvnumbers.phone_num = qvlog.number
 LEFT OUTER JOIN qvnames ON qvnames.record_num = qvnumbers.record_num
where qvlog.date >= ? and qvlog.date <= ?
order by qvlog.date desc;
delete from qvnames;
delete from qvnumbers;
select qvlog.date, IFNULL(qvnames.name, qvlog.name, qvnames.name) name, IFNULL(qvnames.name, 0, 1) phonebook_name
from qvnames, qvlog
 LEFT OUTER JOIN qvnumbers ON qvnumbers.phone_num = qvlog.number
where qvnumbers.record_num = qvnames.record_num
 and qvlog.date >= ?
 and qvlog.date <= ?
order by qvlog.date desc;
