/* novrix-sql --app-tables */
/* Transactions of the directory: a second start and a commit or rollback outside one are errors; each piece runs
   on its own statement, so an error does not stop the next. */
START TRANSACTION;
start transaction;
COMMIT WORK FLUSH;
COMMIT;
ROLLBACK WORK;
START TRANSACTION;;;
ROLLBACK
