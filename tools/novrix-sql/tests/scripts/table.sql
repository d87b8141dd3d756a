/* novrix-sql --app-tables --table qvnames */
/* With --table no SQL runs: the table's columns, its rows and their count. */
DELETE FROM qvnames
