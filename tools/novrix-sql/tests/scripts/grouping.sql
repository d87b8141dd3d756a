/* novrix-sql --app-tables */
/* Aggregates over the call log: per name, over all rows, and over no row (counts are 0, the others NULL); a group
   whose rings are all NULL has a NULL sum and an average of 0; a running sum carries across groups. Then HAVING,
   DISTINCT, UNION and IN sub-selects, the errors of their verification, and ORDER BY with and without NOCASE. */
insert into qvlog (date, name, number, rings) values ('2003-05-01 10:00:00', 'Smith', '111', 2);
insert into qvlog (date, name, number, rings) values ('2003-05-02 10:00:00', 'Smith', '111', 3);
insert into qvlog (date, name, number, rings) values ('2003-05-03 10:00:00', 'Jones', '222', NULL);
insert into qvlog (date, name, number, rings) values ('2003-05-04 10:00:00', 'Jones', '222', NULL);
insert into qvlog (date, name, number, rings) values ('2003-05-05 10:00:00', 'Brown', '333', 1);
select name, count(*), sum(rings), avg(rings), min(rings), max(rings) from qvlog group by name;
select count(*), sum(rings), avg(rings), min(date), max(date), avg(date) from qvlog;
select count(*), sum(rings), avg(rings) from qvlog where rings > 10;
select count(*) from qvlog where rings > 10;
select count(rings), count(*) callcount from qvlog;
select name, runsum(rings) from qvlog group by name;
select name, count(*) as callcount from qvlog group by name having count(*) > 1 order by callcount desc, name;
select name, count(*) from qvlog group by name order by 2 desc top 1;
select distinct name, number from qvlog;
select distinct name from qvlog order by name desc;
select name from qvlog union select name from qvlog where rings = 1;
select name from qvlog where rings = 1 union all select name from qvlog where rings = 1;
select name from qvlog where rings = 3 union all select name from qvlog where rings = 1 order by name;
select name from qvlog where number in (select number from qvlog where rings > 2);
select name from qvlog where number not in (select number from qvlog where rings > 2);
select name, count(*) from qvlog;
select name, count(*) from qvlog group by name having sum(rings) > 1;
select name from qvlog having count(*) > 1;
select name, count(*) from qvlog group by name having name;
select name, count(*) from qvlog group by 3;
select name, count(*) from qvlog group by location;
select name, number from qvlog union select name from qvlog;
select rings from qvlog union all select name from qvlog;
insert into qvlog (date, name, number, rings) values ('2003-05-06 10:00:00', 'adams', '444', 4);
select name, rings from qvlog where rings >= 1 order by name;
select name, rings from qvlog where rings >= 1 order by name nocase;
select name, rings from qvlog where rings >= 1 order by 2 desc top 2;
