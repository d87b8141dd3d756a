/* novrix-sql --app-tables */
/* Pieces are cut at ";" tokens only, never inside strings, names or comments; empty pieces are skipped. */
SELECT 'a;b' FROM "x;y" /* ; */ WHER;
;  /* nothing */ ;
INSERT INTO qvlog (rings) VALUES ('abc');
INSERT INTO qvlog (date) VALUES ('May 1');
INSERT INTO qvlog (nope) VALUES (1);
DELETE FROM qvlog WHERE x = 1 COMMIT;
DELETE FROM nosuchtable;
UPDATE qvlog SET rings = 1 FROM qvnames;
DELETE "café\";
SELECT * FROM 'unterminated
