/* novrix-sql --plan */
/* A join whose ORDER BY a unique index of its driving table gives reads the driver along that index and sorts
   nothing: the rows of one driver row stay together in the order the joins read them, as a sort leaves them, and
   TOP counts joined rows, not driver rows. The driver's rows stand in the file out of key order. A sort remains
   where the index does not give the order (a joined table's column, a direction the index lacks, a column that is
   not plain) or where another table may drive the join. */
create table m (id integer, k integer, name char(8));
create table d (id integer, k integer, note char(8));
create unique index mid on m (id);
create unique desc index mdesc on m (k);
create index dk on d (k);
insert into m values (3, 30, 'three');
insert into m values (1, 10, 'one');
insert into m values (4, 40, 'four');
insert into m values (2, 20, 'two');
insert into d values (1, 30, 'c1');
insert into d values (2, 10, 'a1');
insert into d values (3, 30, 'c2');
insert into d values (4, 10, 'a2');
insert into d values (5, 30, 'c3');
insert into d values (6, 40, 'd1');
select m.id, d.note from m left join d on d.k = m.k order by m.id;
select m.k, d.note from m left join d on d.k = m.k where m.k > 10 order by m.k desc;
select m.id, d.note from m left join d on d.k = m.k where m.id >= 2 order by m.id top 3;
select m.id, d.note from m left join d on d.k = m.k order by m.id desc;
select m.id, d.id from m left join d on d.k = m.k order by d.id;
select m.id + 0 n, d.note from m left join d on d.k = m.k order by n;
select m.id, d.note from m inner join d on d.k = m.k where d.id > 4 order by m.id;
select m.id, d.note from m inner join d on d.k = m.k order by m.id nojoinoptimize;
