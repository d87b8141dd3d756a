/* novrix-sql --live */
/* A live result whose WHERE an index answers only in part tests the rest on the fields it names, whatever the
   select list: each statement gives the rows it gives without --live. */
create table t (id integer, a integer, b integer, c varchar(5));
create index ta on t (a);
insert into t values (1, 0, 5, 'x');
insert into t values (2, 1, 6, null);
insert into t values (3, 2, 7, 'z');
insert into t values (4, 3, 8, null);
select id, c from t where a <> 0 and c is not null;
select c, id from t where a not in (0, 1) and b > 7;
select id from t where a in (1, 3) and c is null;
select b, id from t where (a = 1 or a = 2) and b < 7;
select id, a from t where a not between 1 and 2 and c = 'x';
select c from t where not (a = 0) and b <> 8;
select a, c from t where a <> 0 and b >= 7;
