/* novrix-sql --app-tables --param ts:2003-05-01T10:00:00 --param str:Smith --param str:5551234 --param word:2 --param word:0 --param ts:2003-05-02T11:30:00.250 --param null:str --param null:str --param null:word */
/* The call log's INSERT with five parameters, then one with four whose values are NULL: the k-th value binds the
   k-th "?" of the whole text. */
insert into qvlog ("date", "name", "number", "rings", "call_params")
values (?, ?, ?, ?, ?);
insert into qvlog (date, name, number, rings) values (?, ?, ?, ?);
