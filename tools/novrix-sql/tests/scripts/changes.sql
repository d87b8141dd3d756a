/* novrix-sql --app-tables --param i32:2 */
/* Phone numbers changed and deleted by their WHERE conditions; a delete joined to the empty phone book deletes
   nothing. */
insert into qvnumbers values (1, '5551234', 'Work');
insert into qvnumbers values (1, '5559876', null);
insert into qvnumbers values (2, '5550000', 'Home');
update qvnumbers set location = 'Cell' where location is null or location = 'Home';
update qvnumbers set record_num = record_num + 10 where phone_num like '5551%' commit interval 1 flush;
delete from qvnumbers n, qvnames m where n.record_num = m.record_num;
update qvnumbers set location = 'x' where 1;
delete from qvnumbers where record_num = ?;
