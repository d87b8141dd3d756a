/* novrix-sql */
/* The examples of "Differences from standard SQL" in docs/sql.md, in the order of that section, each with the
   result the page shows. */
create table t (a integer, b integer, s varchar(3), n integer);
create table u (a integer, w varchar(10));
insert into t values (1, 2, 'abc', null);
insert into t values (1, 3, null, null);
insert into u values (1, 'abcdefgh');
insert into u values (2, 'xy');
select b from t where n = null;
select b from t where n < 1;
select b from t where n <> 1;
select b from t where s < 'a';
select b from t where n in (select n from t where b = 3);
select a from t union all select a from t union select a from t;
select s from t where s is not null union all select w from u;
select t.b, u.a from t left join u on u.a = t.b join t t2 on t2.b = u.a;
select t.b from t, u where t.a = u.a + t.b;
select t.b from t left join u on u.a = t.a left join u v on v.a = t.b where u.w = v.w;
select a from t, u;
select count(*), avg(n) from t;
select replace('b' with 'xyz' in s) from t where s is not null;
select length(s || s) from t where s is null;
select 1 from t;
select a from t where a = (select a from u);
select case when a = 1 then 2 else 3 end from t;
select a from t where exists (select a from u);
select (select a from u) from t;
select 1;
insert into u (a) select 5 from t;
update t set a = b, b = a;
select a, b from t;
