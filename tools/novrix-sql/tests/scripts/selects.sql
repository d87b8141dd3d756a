/* novrix-sql --app-tables --param i32:2 */
/* Rows of one table: every column, a list with an alias and an expression, a parameter, an order, and a grouping
   that is refused. */
insert into qvnumbers values (1, '5551234', 'Work');
insert into qvnumbers values (1, '5559876', null);
insert into qvnumbers values (2, '5550000', 'Home');
select * from qvnumbers;
select phone_num as "Phone Number", record_num + 1 from qvnumbers where location is not null;
select location from qvnumbers where record_num = ?;
select phone_num, location from qvnumbers order by 2 desc, phone_num;
select record_num, count(*) from qvnumbers group by record_num;
