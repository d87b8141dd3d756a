/* novrix-sql */
/* A LEFT JOIN b ... JOIN c reads as a LEFT JOIN (b JOIN c): a WHERE condition on b or c is tested on the joined
   row, the null row included, whatever the indexes: first without any, then with an index on every column. */
create table a (id integer, k integer);
create table b (id integer, k integer);
create table c (id integer, z integer);
insert into a values (1, 1);
insert into a values (2, 2);
insert into a values (3, 3);
insert into b values (1, 1);
insert into b values (2, 2);
insert into c values (1, 7);
insert into c values (2, 8);
select count(*) from a left join b on b.id = a.id join c on c.id = b.id where c.z = 7;
select a.id from a left join b on b.id = a.id join c on c.id = b.id where c.z = 7;
select a.id from a left join b on b.id = a.id join c on c.id = b.id where c.id is null;
select a.id from a left join b on b.id = a.id join c on c.id = b.id where c.z = a.k + 6;
select a.id from a left join b on b.id = a.id join c on c.id = b.id where b.k = 2;
create index az on c (z);
create index cid on c (id);
create index bid on b (id);
create index bk on b (k);
create index aid on a (id);
create index ak on a (k);
select count(*) from a left join b on b.id = a.id join c on c.id = b.id where c.z = 7;
select a.id from a left join b on b.id = a.id join c on c.id = b.id where c.z = 7;
select a.id from a left join b on b.id = a.id join c on c.id = b.id where c.id is null;
select a.id from a left join b on b.id = a.id join c on c.id = b.id where c.z = a.k + 6;
select a.id from a left join b on b.id = a.id join c on c.id = b.id where b.k = 2;
