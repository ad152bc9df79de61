-- callers.sql - the table callers.cpp leaves behind, from the sqlite3 shell
-- with the SQL extension loaded:
--   sqlite3 -cmd '.load /usr/lib/filelib_dbf' < callers.sql
-- Query it through its index over UPPER(NAME), change it, take a change
-- back, and see the deleted record the change left.
CREATE VIRTUAL TABLE callers USING dbf('callers.dbf', 'callers.ndx');

-- The index's keys are the hidden column key_callers.
SELECT NAME, CALLS, SINCE FROM callers WHERE key_callers = 'KILROY';
EXPLAIN QUERY PLAN SELECT * FROM callers WHERE key_callers = 'KILROY';

-- Every write keeps the index in step.
INSERT INTO callers(NAME, CALLS, SINCE, NOTES) VALUES ('Acme', 8, '1995-11-20', 'Back again.');
UPDATE callers SET CALLS = CALLS + 1 WHERE key_callers = 'NIGHT OWL';
DELETE FROM callers WHERE key_callers = 'KILROY';  -- marked deleted until a pack
BEGIN;
UPDATE callers SET CALLS = 0;
ROLLBACK;  -- the old records come back

SELECT recno, NAME, CALLS, NOTES FROM callers ORDER BY key_callers;
SELECT recno, NAME FROM callers WHERE deleted = 1;  -- deleted ones when asked
