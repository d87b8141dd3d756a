/* novrix-sql --script --repeat 2 --app-tables */
/* One statement object for the whole text: each run prints one line with the kind of the last statement, and the
   second run starts again from the first statement. */
START TRANSACTION; COMMIT; START TRANSACTION; ROLLBACK;
