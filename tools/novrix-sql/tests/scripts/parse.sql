/* novrix-sql --parse */
/* The query model of each piece, without opening a table. */
insert into qvlog ("date", "name", "number", "rings", "call_params") values (?, ?, ?, ?, ?);
SELECT COUNT(*) AS PhoneNumberCount FROM QVNumbers WHERE PHONE_NUM=? AND RECORD_NUM<>?;
SELECT * FROM QVNumbers WHERE RECORD_NUM=12 AND PHONE_NUM NOT IN (SELECT PHONE_NUM FROM MEMORY memnumbers);
select a from t union all select b from u order by 1;
COMMIT WORK FLUSH
