/* novrix-sql */
/* A number beyond its field's type is refused with the column named, never stored wrapped: in INSERT ... VALUES,
   in UPDATE and in INSERT ... SELECT. A text longer than its field is cut to the field; integer arithmetic wraps in
   its own type before the value is stored. */
create table t (i integer, s smallint, w word, l largeint, v varchar(3));
insert into t values (99999999999, 1, 1, 1, 'a');
insert into t values (1, 70000, 1, 1, 'a');
insert into t values (1, -32769, 1, 1, 'a');
insert into t values (1, 1, -1, 1, 'a');
insert into t values (1, 1, 65536, 1, 'a');
insert into t values (1, 1, 1, 1.0E19, 'a');
insert into t values (2147483647, -32768, 65535, -9223372036854775807, 'abcdef');
insert into t values (2.5, 3.9, 1, 1, 'xy');
select * from t;
update t set s = i where v = 'xy';
update t set i = l where v = 'abc';
update t set s = s - 1 where v = 'abc';
update t set s = s + 1 where v = 'abc';
select * from t;
create table u (i largeint, s largeint);
insert into u values (40000, 5000000000);
insert into t (i, s) select s, i from u;
insert into t (s) select i from u;
update u set i = 3, s = 4;
insert into t (i, s) select s, i from u;
select * from t;
update t set i = i + 1 where v = 'abc';
select i from t where v = 'abc';
