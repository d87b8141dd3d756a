/* novrix-sql --script --app-tables */
/* An error stops the script; the transaction it started stays open, which the third statement never closes. */
START TRANSACTION; START TRANSACTION; ROLLBACK
