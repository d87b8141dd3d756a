/* novrix-sql */
/* An UPDATE or DELETE whose IN (SELECT ...) reads the changed table itself sees the table as it stood before the
   statement: a row changed or deleted earlier in the statement still counts in the sub-select for the rows after it
   (read live, row 20's new r would keep rows 21 and 24 from the UPDATE, and its deletion would spare them). */
create table t (id integer, y integer, r float, s varchar(5));
insert into t values (19, 2, 7.5, 'Ab');
insert into t values (20, 3, 6.5, 'ab');
insert into t values (21, 3, 11, 'ba');
insert into t values (24, 3, 3, 'b');
update t set r = r + 1 where y not in (select y from t where s like 'a%' and r = 7.5);
select id, r from t;
delete from t where y in (select y from t where id = 20);
select id, r from t;
