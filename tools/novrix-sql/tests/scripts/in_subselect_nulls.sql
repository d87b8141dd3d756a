/* novrix-sql */
/* IN (SELECT ...) follows the IN list: a NULL value matches the NULL rows of the sub-select (NULL = NULL is true),
   so NOT IN keeps no NULL row whose sub-select has one; the same in SELECT, UPDATE, DELETE and INSERT ... SELECT,
   for texts and numbers. */
create table t (id integer, s varchar(5), n integer);
create table u (v varchar(5), m integer);
create table w (id integer, s varchar(5));
insert into t values (1, 'a', 1);
insert into t values (2, null, null);
insert into t values (3, 'c', 3);
insert into u values ('a', 1);
insert into u values (null, null);
select id from t where s in (select v from u);
select id from t where s in ('a', null);
select id from t where s not in (select v from u);
select id from t where s not in ('a', null);
select id from t where n in (select m from u);
select id from t where n not in (select m from u);
select id from t where n in (1, null);
update t set id = id + 10 where n in (select m from u);
select id from t;
insert into w select id, s from t where s in (select v from u);
select id, s from w;
delete from t where s not in (select v from u);
select id from t;
