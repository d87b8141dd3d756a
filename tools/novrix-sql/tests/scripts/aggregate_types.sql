/* novrix-sql */
/* What each aggregate stores per type: SUM of small integers and words is an integer, of integers a large integer
   (no overflow at 4,000,000,000); AVG of integer types is a float, of dates and times truncated to the day and the
   millisecond, of BCD rounded to the column's decimals; MAX over a group whose first value is NULL and the later
   ones negative is the largest of those. */
create table t (g integer, d date, s smallint, i integer, w word, b numeric(10,2), tm time);
insert into t values (1, '2003-05-01', NULL, 2000000000, 1, 1.25, '10:00:00');
insert into t values (1, '2003-05-02', -5, 2000000000, 2, 2.50, '10:00:01');
insert into t values (1, NULL, -2, NULL, NULL, NULL, NULL);
insert into t values (2, '2003-05-01', 7, 1, 65535, 0.01, '23:59:59');
select g, avg(d), sum(i), avg(w), sum(w), max(s), min(s), sum(b), avg(b), avg(tm), sum(s) from t group by g;
select sum(i), avg(i), count(d), max(b) from t;
