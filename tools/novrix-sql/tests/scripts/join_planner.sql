/* novrix-sql --plan */
/* How the planner joins tables: a cross product without a condition, conditions of JOIN ... ON and of the WHERE
   clause turned into joins, comparisons after an outer join and conditions over several tables tested per row, a
   table made the outer one of a new join, the planner's errors, and UPDATE and DELETE through a join. */
create table a (x integer, y integer);
create table b (x integer, y integer, z integer);
create table c (z integer, y integer);
insert into a values (1, 10);
insert into a values (2, 20);
insert into a values (3, 30);
insert into b values (1, 10, 100);
insert into b values (2, 99, 200);
insert into b values (1, 11, 300);
insert into c values (100, 10);
insert into c values (200, 5);
select a.x, b.x, b.z from a, b;
select * from a, b where a.x = b.x;
select a.x, b.y from a left outer join b on b.x = a.x where b.y = a.y;
select a.x, b.y from a left outer join b on b.x = a.x;
select a.x, b.z, c.y from a inner join b on b.x = a.x left outer join c on c.z = b.z where c.y = a.y;
select a.x, b.z, c.y from a, b left outer join c on c.z = b.z where c.y = a.y;
select a.x, b.z from a, b where a.x = 1 or b.z = 200;
select a.x, b.z from a, b where not (a.x = 1 and b.z = 100);
select a.x, b.z from a, b where a.x + b.x = 3;
select a.x from a inner join b on b.x = 1;
select a.x from a, b, c where a.x + b.x = c.z;
select a.x from a, b where 1;
select a.x from a, b where q.x = a.x;
update a set y = y + 1 from a, b where a.x = b.x;
select * from a;
delete from a, b where b.x = a.x;
select * from a;
