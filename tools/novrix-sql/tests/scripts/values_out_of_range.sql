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
/* A conversion out of range is refused as a stored value is: CAST to an integer type, also the value an UPDATE
   stores. INSERT ... SELECT names the target column and the expression written in the select list. */
select cast(3000000000 as integer) from u;
select cast(-40000 as smallint) from u;
select cast(i + 0.5 as smallint), cast(-2147483648 as integer), cast(2.5E9 as largeint) from u;
update t set i = cast(l as integer) where v = 'abc';
update t set s = cast(i as smallint) where v = 'abc';
update t set s = cast(w as word) where v = 'abc';
insert into t (i) select l / 2 from t where v = 'abc';
insert into t (s) select i + 40000 from u;
/* IF, IFNULL and COALESCE take the type of their first value: a value of a later one that type cannot hold is
   refused while the statement is prepared; a constant that fits is taken. */
select coalesce(i, 2.5) from t;
select ifnull(i, 0, l) from t;
select if(i > 0, s, cast(i as float)) from t;
select coalesce(i, 2.0, 7), ifnull(s, 1, 32767), if(i > 0, l, 5000000000) from t where v = 'abc';
