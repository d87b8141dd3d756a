/* novrix-sql --app-tables --plan --param str:5550001 --param str:5550001 --param str:5550001 --param str:5550002 --param str:5550001 --param str:5559999 */
/* The phone book's two lookups by number in both FROM orders: the comparison of the two RECORD_NUM columns becomes
   an inner join; at execution qvnumbers drives, read by one seek of the number on its unique index, unless
   NOJOINOPTIMIZE keeps the order written, where the number filters qvnumbers through that index. */
insert into qvnames (name, priority, sound_file) values ('Smith', 'H', 'ring.wav');
insert into qvnames (name) values ('Jones');
insert into qvnames (name) values ('Brown');
insert into qvnumbers values (1, '5550001', 'Work');
insert into qvnumbers values (1, '5550002', null);
insert into qvnumbers values (2, '5550003', null);
insert into qvnumbers values (3, '5550004', 'Home');
SELECT Name, Location FROM QVNumbers NUM, QVNames NAM WHERE NUM.PHONE_NUM=? AND NUM.RECORD_NUM = NAM.RECORD_NUM;
SELECT Name, Location FROM QVNames NAM, QVNumbers NUM WHERE NUM.PHONE_NUM=? AND NUM.RECORD_NUM = NAM.RECORD_NUM;
SELECT Name, Location FROM QVNames NAM, QVNumbers NUM WHERE NUM.PHONE_NUM=? AND NUM.RECORD_NUM = NAM.RECORD_NUM NOJOINOPTIMIZE;
SELECT * FROM QVNumbers NUM, QVNames NAM WHERE NUM.PHONE_NUM=? AND NUM.RECORD_NUM = NAM.RECORD_NUM;
SELECT * FROM QVNames NAM, QVNumbers NUM WHERE NUM.PHONE_NUM=? AND NUM.RECORD_NUM = NAM.RECORD_NUM;
SELECT Name, Location FROM QVNumbers NUM, QVNames NAM WHERE NUM.PHONE_NUM=? AND NUM.RECORD_NUM = NAM.RECORD_NUM;
