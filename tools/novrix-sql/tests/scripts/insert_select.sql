/* novrix-sql --app-tables */
/* INSERT ... SELECT into an in-memory table (all columns, a column list with expressions, and the two errors of
   its values), then UPDATE and DELETE whose WHERE tests membership in a sub-select's rows, and computed sets. */
insert into qvnumbers values (1, '111', 'Work');
insert into qvnumbers values (1, '112', NULL);
insert into qvnumbers values (2, '222', 'Home');
create table memory memnumbers (record_num integer, phone_num varchar(15), location varchar(10));
insert into memory memnumbers select * from qvnumbers where record_num = 1;
select * from memory memnumbers;
insert into memory memnumbers (phone_num, record_num) select location, record_num + 10 from qvnumbers where location is not null;
select * from memory memnumbers order by phone_num;
insert into memory memnumbers select phone_num from qvnumbers;
insert into memory memnumbers (record_num) select location from qvnumbers;
update qvnumbers set location = 'x' where record_num in (select record_num from qvnumbers where phone_num = '222');
delete from qvnumbers where phone_num not in (select phone_num from memory memnumbers);
select * from qvnumbers;
select phone_num from qvnumbers where record_num in (select max(record_num) from qvnumbers);
select phone_num from qvnumbers where record_num + 1 in (select count(*) from qvnumbers);
