-- Least-privilege access to the service database: procedures that are the client account's only door.
--
-- Run once by an administrator in the service's database:   mariadb DB < service/access.sql
-- Running it again gives the same result (tables are kept, procedures replaced, grants on them kept).
-- It creates the lanyue_* tables and procedures below and changes no other table, column or row.
-- It needs MariaDB 10.10 or newer (RANDOM_BYTES makes the session tokens) and refuses, changing
-- nothing, on an older server or on MySQL.
-- The procedures run as their definer (the administrator who ran this file): that account must
-- keep SELECT on the six t_* tables, INSERT on t_bbs, UPDATE on t_customer and all rights on the
-- lanyue_* tables. The client account then needs nothing but EXECUTE on the public procedures
-- (service/lockdown.sql grants exactly that).
--
-- CONTRACT 2 (for the client). Every public procedure carries the comment "lanyue contract 2";
-- a client reads it from information_schema.routines as it connects and refuses a contract it
-- does not speak. Texts go in and out in the connection's character set, whatever the database's
-- default and the tables' character sets. Every procedure commits its own work and leaves no
-- transaction open, also when it fails. No customer id is ever taken from the caller: the token
-- says who. The caller may repeat a call that failed with 1213 (deadlock, a cluster's
-- certification conflict) or 1205 (lock wait time-out): nothing of it was kept.
--
--   call lanyue_login(code TEXT, password TEXT, report_count INT)
--     code and password are compared as "f_code=? and f_pwd=?" (the column's collation).
--     Right password: six result sets, in this order:
--       1 account    f_token, f_id, f_code, f_name, f_type, f_type_name        (one row)
--                    f_token: 64 hex digits, the session; f_type_name null without a t_customtype row
--       2 reports    f_id, f_note, f_file, f_url   (t_magzine of the type, f_id desc, report_count rows)
--       3 categories f_id, f_name                  (t_vidtype of the type, f_id ascending)
--       4 videos     f_id, f_type, f_note, f_index, f_file, f_url (of those categories, f_time desc)
--       5 answers    as lanyue_qa_page
--       6 news       as lanyue_news (the baseline)
--     Wrong code or password: ONE result set, the account columns above with no row.
--     Wrong passwords are counted within a window of 10 minutes from the first of them, three ways:
--       the code from the connecting host   10 (the customer's own machine, or a guesser's)
--       the code from any host              50 (guessing one account from many machines)
--       the connecting host, any code       30 (one password tried on many accounts)
--     A code is counted by the t_customer.f_code column's collation (case and trailing spaces as
--     the login compares them), whether or not an account has it, so a lock tells nothing of who
--     exists. The host is the connection's (behind HAProxy, the customer's through the PROXY
--     protocol). Once a budget is spent, every attempt it covers, right or wrong, is refused until
--     its window ends with
--       SQLSTATE '45000', errno 45102, message "登录失败次数过多，请于 YYYY-MM-DD HH:MM:SS UTC 之后再试"
--     (the moment in UTC; the client shows it in the customer's local time). A right password
--     clears the count of the code from that host only.
--     A customer keeps at most 5 sessions: a login beyond that ends the oldest.
--   call lanyue_logout(token)                      no result set; an unknown token is no error
--   call lanyue_member_content(token, report_count INT)   result sets 2, 3, 4 of the login
--   call lanyue_qa_page(token)
--     one result set, the customer's ten newest questions (f_id > 0, f_msgtype 0; f_custime desc,
--     then f_id desc, as the client's own statement picks them) each followed by its replies
--     (rows whose f_pid is the question's f_id):
--       f_id, f_info, f_custime, r_id, r_title, r_info, r_custime
--     ordered q.f_custime desc, q.f_id desc, r.f_custime desc, r.f_id; a question without a reply
--     comes once with null r_* columns.
--   call lanyue_post_question(token, text TEXT, stamp DATETIME)
--     stores a question (f_pid 0, f_msgtype 0, the customer's id, name and type, the title name +
--     "yyyy-mm-dd hh:nn:ss" of stamp + "提问", f_custime stamp, f_note ''); the id is chosen here:
--     above every id given before and above every f_id and f_pid in t_bbs (those within a million
--     of the column's largest value aside, which are stepped over), so no reply written before
--     its question can attach to it.
--     Result sets: 1 f_id (the new id, one row); 2 the new answer page as lanyue_qa_page.
--     Refused (nothing stored) with SQLSTATE '45002', errno 45103 and a message to show: text of
--     more than 300 bytes in GBK, no stamp, no id left in t_bbs.f_id.
--   call lanyue_save_account(token, current_password TEXT, name TEXT, password TEXT)
--     the customer's own name and password, when current_password is the stored one (compared
--     and counted as a login's password); ends the customer's other sessions. A wrong
--     current_password is refused with errno 45103 and counts as a wrong password.
--   call lanyue_news(token)
--     one row: f_reply (newest reply id to the customer's questions, null: none),
--              f_report_id, f_note (newest report of the customer's type, null: none)
--   call lanyue_report(token, report_id BIGINT)
--     f_id, f_note, f_file, f_url of that report when it is of the customer's type or of type 0;
--     no row otherwise
--   call lanyue_cover_report()                      no token: f_id, f_note, f_file, f_url of the
--                                                   newest report of type 0 (at most one row)
--   Session gone (made-up token, logged out, unused for 12 hours, 24 hours after its login,
--   ended by a newer login or a password change elsewhere, account deleted), from every
--   procedure that takes a token except lanyue_logout:
--       SQLSTATE '45001', errno 45101, message "登录已失效，请重新登录"
--   The client renews with code and password, and shows the message only if that fails.
--   Busy (the same id taken again and again by concurrent writers): SQLSTATE '45002', errno 45103.
--
-- Time comes from the server's clock in UTC (SYSDATE, not NOW: a caller may set its own
-- timestamp), so a client's session settings cannot stretch a session or a failure window.

SET NAMES utf8mb4;

-- The oldest server the procedures run on. @lanyue_server_version stands in for VERSION() only so
-- that this check itself can be tried on a newer server.
DELIMITER //
BEGIN NOT ATOMIC
    DECLARE v_version VARCHAR(100) DEFAULT COALESCE(@lanyue_server_version, VERSION());
    IF v_version NOT LIKE '%MariaDB%'
       OR CAST(SUBSTRING_INDEX(v_version, '.', 1) AS UNSIGNED) * 1000
          + CAST(SUBSTRING_INDEX(SUBSTRING_INDEX(v_version, '.', 2), '.', -1) AS UNSIGNED) < 10010 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'service/access.sql needs MariaDB 10.10 or newer (RANDOM_BYTES); this server is too old or not MariaDB: nothing was installed';
    END IF;
END//
DELIMITER ;

-- Stored with every procedure and in force whenever it runs, whatever the caller's mode.
SET SESSION sql_mode = 'STRICT_ALL_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ZERO_DATE,NO_ZERO_IN_DATE,NO_ENGINE_SUBSTITUTION';

CREATE TABLE IF NOT EXISTS lanyue_session (
    f_hash        BINARY(32)  NOT NULL PRIMARY KEY COMMENT 'SHA2-256 of the token; the token itself is never stored',
    f_customer    BIGINT      NOT NULL COMMENT 't_customer.f_id',
    f_created_utc DATETIME(6) NOT NULL,
    f_used_utc    DATETIME(6) NOT NULL COMMENT 'last use, recorded to within 10 minutes',
    KEY ix_lanyue_session_used (f_used_utc),
    KEY ix_lanyue_session_customer (f_customer)
) ENGINE = InnoDB;

-- Wrong passwords, by code and host. The code column compares as t_customer.f_code does, so a
-- variant of a code (case, trailing spaces) is the same row whether or not an account has it.
-- Its rows live ten minutes: the table of an earlier version (keyed otherwise) is replaced.
SET @lanyue_sql = IF(EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = DATABASE()
                             AND table_name = 'lanyue_login_failure' AND column_name = 'f_key'),
                     'DROP TABLE lanyue_login_failure', 'DO 0');
EXECUTE IMMEDIATE @lanyue_sql;
SET @lanyue_sql = CONCAT(
    'CREATE TABLE IF NOT EXISTS lanyue_login_failure (',
    ' f_scope TINYINT NOT NULL COMMENT ''1 the code from the host, 2 the code from any host, 3 the host for any code'',',
    ' f_code VARCHAR(100) ',
    COALESCE((SELECT CONCAT('CHARACTER SET ', character_set_name, ' COLLATE ', collation_name)
              FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 't_customer'
              AND column_name = 'f_code' AND character_set_name IS NOT NULL),
             'CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci'),
    ' NOT NULL,',
    ' f_host VARCHAR(255) CHARACTER SET ascii COLLATE ascii_general_ci NOT NULL,',
    ' f_window_utc DATETIME(6) NOT NULL COMMENT ''first wrong password of the window'',',
    ' f_failures INT NOT NULL,',
    ' f_locked_until DATETIME(6) NULL,',
    ' PRIMARY KEY (f_scope, f_code, f_host),',
    ' KEY ix_lanyue_login_failure_window (f_window_utc)',
    ') ENGINE = InnoDB');
EXECUTE IMMEDIATE @lanyue_sql;
SET @lanyue_sql = NULL;

CREATE TABLE IF NOT EXISTS lanyue_counter (
    f_name VARCHAR(64) NOT NULL PRIMARY KEY,
    f_next BIGINT      NOT NULL COMMENT 'the next id to try; ids in use as f_id or f_pid are skipped'
) ENGINE = InnoDB;

-- Where the counter starts: above the ids in use, except ids that sit alone far above the rest
-- or within a million of what the column holds. Raised, never lowered, when this file runs again.
-- A post also goes above every f_id and f_pid in use below the column's last million (see
-- lanyue_post_question), so the counter only keeps ids from being given twice: a row put at the
-- column's largest value must not leave no id for questions.
SET @lanyue_f_id_max = (
    SELECT CASE WHEN data_type = 'tinyint' THEN 127 WHEN data_type = 'smallint' THEN 32767
                WHEN data_type = 'mediumint' THEN 8388607 WHEN data_type = 'int' THEN 2147483647
                ELSE 9223372036854775807 END
               * IF(column_type LIKE '%unsigned%' AND data_type <> 'bigint', 2, 1)
           + IF(column_type LIKE '%unsigned%' AND data_type <> 'bigint', 1, 0)
    FROM information_schema.columns
    WHERE table_schema = DATABASE() AND table_name = 't_bbs' AND column_name = 'f_id');
INSERT INTO lanyue_counter (f_name, f_next)
SELECT 't_bbs', COALESCE(MAX(g.f_id), 0) + 1
FROM (SELECT u.f_id, LAG(u.f_id) OVER (ORDER BY u.f_id) AS f_below
      FROM (SELECT f_id FROM t_bbs WHERE f_id > 0 UNION SELECT f_pid FROM t_bbs WHERE f_pid > 0) u) g
WHERE g.f_id - COALESCE(g.f_below, 0) <= 1000000
  AND g.f_id < @lanyue_f_id_max - 1000000
ON DUPLICATE KEY UPDATE f_next = GREATEST(f_next, VALUES(f_next));
-- Ids from here up are not counted when a new id is chosen above those in use (see above).
INSERT INTO lanyue_counter (f_name, f_next) VALUES ('t_bbs.top', @lanyue_f_id_max - 1000000)
ON DUPLICATE KEY UPDATE f_next = VALUES(f_next);
SET @lanyue_f_id_max = NULL;

DELIMITER //

-- The server's clock in UTC; the caller's time zone is set back before returning.
CREATE OR REPLACE FUNCTION lanyue_i_utc_now() RETURNS DATETIME(6)
    NOT DETERMINISTIC NO SQL SQL SECURITY DEFINER
BEGIN
    DECLARE v_zone VARCHAR(64) CHARACTER SET utf8mb4 DEFAULT @@session.time_zone;
    DECLARE v_now DATETIME(6);
    SET SESSION time_zone = '+00:00';
    SET v_now = SYSDATE(6);
    SET SESSION time_zone = v_zone;
    RETURN v_now;
END//

-- Refuses a login for too many wrong passwords, naming the end of the window in UTC.
CREATE OR REPLACE PROCEDURE lanyue_i_locked(IN p_until DATETIME(6))
    NO SQL SQL SECURITY DEFINER
BEGIN
    DECLARE v_text VARCHAR(200) CHARACTER SET utf8mb4
        DEFAULT CONCAT('登录失败次数过多，请于 ', DATE_FORMAT(p_until, '%Y-%m-%d %H:%i:%s'), ' UTC 之后再试');
    SIGNAL SQLSTATE '45000' SET MYSQL_ERRNO = 45102, MESSAGE_TEXT = v_text;
END//

-- The customer a token stands for; signals "session gone" when there is none.
CREATE OR REPLACE PROCEDURE lanyue_i_session(IN p_token TEXT CHARACTER SET utf8mb4, OUT o_customer BIGINT,
                                             OUT o_type BIGINT)
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE v_hash BINARY(32) DEFAULT UNHEX(SHA2(COALESCE(p_token, ''), 256));
    DECLARE v_now DATETIME(6) DEFAULT lanyue_i_utc_now();
    DECLARE v_used DATETIME(6);
    DECLARE v_created DATETIME(6);
    DECLARE v_exists INT;
    SELECT MAX(f_customer), MAX(f_used_utc), MAX(f_created_utc) INTO o_customer, v_used, v_created
    FROM lanyue_session WHERE f_hash = v_hash;
    SELECT COUNT(*), MAX(f_type) INTO v_exists, o_type FROM t_customer WHERE f_id = o_customer;
    IF o_customer IS NULL OR v_used < v_now - INTERVAL 12 HOUR OR v_created < v_now - INTERVAL 24 HOUR
       OR v_exists = 0 THEN
        IF o_customer IS NOT NULL THEN
            BEGIN
                -- Best effort: the session ends with its age anyway.
                DECLARE CONTINUE HANDLER FOR 1213, 1205 ROLLBACK;
                START TRANSACTION;
                DELETE FROM lanyue_session WHERE f_hash = v_hash;
                COMMIT;
            END;
        END IF;
        SIGNAL SQLSTATE '45001' SET MYSQL_ERRNO = 45101, MESSAGE_TEXT = '登录已失效，请重新登录';
    END IF;
    -- Written at most every 10 minutes: the news check calls this every few minutes per client.
    IF v_used < v_now - INTERVAL 10 MINUTE THEN
        BEGIN
            DECLARE CONTINUE HANDLER FOR 1213, 1205 ROLLBACK;
            START TRANSACTION;
            UPDATE lanyue_session SET f_used_utc = v_now WHERE f_hash = v_hash;
            COMMIT;
        END;
    END IF;
END//

-- Without STRICT for this one procedure: a code the column's character set lacks is counted with
-- "?" in place of those characters, and a code longer than 100 characters by its first 100,
-- instead of failing the login.
SET SESSION sql_mode = 'ERROR_FOR_DIVISION_BY_ZERO,NO_ZERO_DATE,NO_ZERO_IN_DATE,NO_ENGINE_SUBSTITUTION'//

-- Checks a password against the budgets of wrong ones (see the contract). o_customer: the account
-- that code and password name (with p_customer: that account only), null when none does;
-- o_locked: the end of the window when a budget is spent (nothing else is then checked).
-- Each attempt first reserves its place in the three counts, under their row locks, so attempts
-- on one code or host take turns and never more than the budget get through; a right password
-- gives the places back.
CREATE OR REPLACE PROCEDURE lanyue_i_check(IN p_code TEXT CHARACTER SET utf8mb4,
                                           IN p_password TEXT CHARACTER SET utf8mb4, IN p_customer BIGINT,
                                           OUT o_customer BIGINT, OUT o_locked DATETIME(6))
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE v_now DATETIME(6) DEFAULT lanyue_i_utc_now();
    DECLARE v_code VARCHAR(100) CHARACTER SET utf8mb4 DEFAULT LEFT(COALESCE(p_code, ''), 100);
    DECLARE v_host VARCHAR(255) CHARACTER SET utf8mb4 DEFAULT LEFT(SUBSTRING_INDEX(USER(), '@', -1), 255);
    DECLARE v_tries INT DEFAULT 0;
    DECLARE v_done INT DEFAULT 0;
    SET o_customer = NULL, o_locked = NULL;

    BEGIN
        -- Forgetting old windows is housekeeping: a conflict here only leaves it to the next login.
        DECLARE CONTINUE HANDLER FOR 1213, 1205 ROLLBACK;
        START TRANSACTION;
        DELETE FROM lanyue_login_failure
        WHERE f_window_utc < v_now - INTERVAL 10 MINUTE AND (f_locked_until IS NULL OR f_locked_until < v_now) LIMIT 20;
        DELETE FROM lanyue_session
        WHERE f_used_utc < v_now - INTERVAL 12 HOUR OR f_created_utc < v_now - INTERVAL 24 HOUR LIMIT 20;
        COMMIT;
    END;

    attempt: LOOP
        BEGIN
            DECLARE EXIT HANDLER FOR 1213, 1205 ROLLBACK;
            SET v_tries = v_tries + 1;
            START TRANSACTION;
            PREPARE lanyue_reserve FROM
                'INSERT INTO lanyue_login_failure (f_scope, f_code, f_host, f_window_utc, f_failures)
                 VALUES (1, ?, ?, ?, 1), (2, ?, '''', ?, 1), (3, '''', ?, ?, 1)
                 ON DUPLICATE KEY UPDATE
                     f_locked_until = IF(f_window_utc < VALUES(f_window_utc) - INTERVAL 10 MINUTE, NULL, f_locked_until),
                     f_failures = IF(f_window_utc < VALUES(f_window_utc) - INTERVAL 10 MINUTE, 1, f_failures + 1),
                     f_window_utc = IF(f_window_utc < VALUES(f_window_utc) - INTERVAL 10 MINUTE,
                                       VALUES(f_window_utc), f_window_utc)';
            EXECUTE lanyue_reserve USING v_code, v_host, v_now, v_code, v_now, v_host, v_now;
            DEALLOCATE PREPARE lanyue_reserve;
            PREPARE lanyue_lock_of FROM
                'SELECT MAX(f_locked_until) INTO @lanyue_locked FROM lanyue_login_failure
                 WHERE (f_scope = 1 AND f_code = ? AND f_host = ?) OR (f_scope = 2 AND f_code = ? AND f_host = '''')
                    OR (f_scope = 3 AND f_code = '''' AND f_host = ?)';
            EXECUTE lanyue_lock_of USING v_code, v_host, v_code, v_host;
            DEALLOCATE PREPARE lanyue_lock_of;
            SET o_locked = IF(@lanyue_locked > v_now, @lanyue_locked, NULL), @lanyue_locked = NULL;
            IF o_locked IS NOT NULL THEN
                ROLLBACK; -- a refused attempt costs nothing of the budgets
                SET v_done = 1;
            ELSE
                -- Bound as the client binds them, so that the column's collation decides equality
                -- exactly as in the client's own statement.
                IF p_customer IS NULL THEN
                    PREPARE lanyue_match FROM
                        'SELECT (SELECT f_id FROM t_customer WHERE f_code=? AND f_pwd=? LIMIT 1) INTO @lanyue_match';
                    EXECUTE lanyue_match USING p_code, p_password;
                ELSE
                    PREPARE lanyue_match FROM
                        'SELECT (SELECT f_id FROM t_customer WHERE f_id=? AND f_pwd=? LIMIT 1) INTO @lanyue_match';
                    EXECUTE lanyue_match USING p_customer, p_password;
                END IF;
                DEALLOCATE PREPARE lanyue_match;
                SET o_customer = @lanyue_match, @lanyue_match = NULL;
                IF o_customer IS NULL THEN
                    PREPARE lanyue_spent FROM
                        'UPDATE lanyue_login_failure SET f_locked_until = f_window_utc + INTERVAL 10 MINUTE
                         WHERE (f_scope = 1 AND f_code = ? AND f_host = ? AND f_failures >= 10)
                            OR (f_scope = 2 AND f_code = ? AND f_host = '''' AND f_failures >= 50)
                            OR (f_scope = 3 AND f_code = '''' AND f_host = ? AND f_failures >= 30)';
                    EXECUTE lanyue_spent USING v_code, v_host, v_code, v_host;
                    DEALLOCATE PREPARE lanyue_spent;
                ELSE
                    PREPARE lanyue_clear FROM
                        'DELETE FROM lanyue_login_failure WHERE f_scope = 1 AND f_code = ? AND f_host = ?';
                    EXECUTE lanyue_clear USING v_code, v_host;
                    DEALLOCATE PREPARE lanyue_clear;
                    PREPARE lanyue_refund FROM
                        'UPDATE lanyue_login_failure SET f_failures = GREATEST(f_failures - 1, 0)
                         WHERE (f_scope = 2 AND f_code = ? AND f_host = '''') OR (f_scope = 3 AND f_code = '''' AND f_host = ?)';
                    EXECUTE lanyue_refund USING v_code, v_host;
                    DEALLOCATE PREPARE lanyue_refund;
                END IF;
                COMMIT;
                SET v_done = 1;
            END IF;
        END;
        IF v_done = 1 OR v_tries >= 8 THEN
            LEAVE attempt;
        END IF;
        -- Lost to another writer: a moment that grows with each try and differs between the
        -- writers, so that those who met (on a cluster, every node's posts) do not meet again at once.
        DO SLEEP(RAND() * 0.01 * v_tries);
    END LOOP;
    IF v_done = 0 THEN
        SIGNAL SQLSTATE '45002' SET MYSQL_ERRNO = 45103, MESSAGE_TEXT = '服务器繁忙，请稍后再试';
    END IF;
END//

SET SESSION sql_mode = 'STRICT_ALL_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ZERO_DATE,NO_ZERO_IN_DATE,NO_ENGINE_SUBSTITUTION'//

CREATE OR REPLACE PROCEDURE lanyue_i_content(IN p_type BIGINT, IN p_report_count INT)
    READS SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE v_count INT DEFAULT LEAST(GREATEST(COALESCE(p_report_count, 0), 0), 100);
    SELECT f_id, f_note, f_file, f_url FROM t_magzine WHERE f_type = p_type ORDER BY f_id DESC LIMIT v_count;
    SELECT f_id, f_name FROM t_vidtype WHERE f_custype = p_type ORDER BY f_id;
    SELECT f_id, f_type, f_note, f_index, f_file, f_url FROM t_video
    WHERE f_type IN (SELECT f_id FROM t_vidtype WHERE f_custype = p_type) ORDER BY f_time DESC;
END//

-- A question is a row of the customer's with an id above 0: a row at id 0 (or below) would gather
-- every question's f_pid of 0 as its replies.
CREATE OR REPLACE PROCEDURE lanyue_i_qa_rows(IN p_customer BIGINT)
    READS SQL DATA SQL SECURITY DEFINER
BEGIN
    SELECT q.f_id, q.f_info, q.f_custime, r.f_id AS r_id, r.f_title AS r_title, r.f_info AS r_info,
           r.f_custime AS r_custime
    FROM (SELECT f_id, f_info, f_custime FROM t_bbs WHERE f_cusid = p_customer AND f_msgtype = 0 AND f_id > 0
          ORDER BY f_custime DESC, f_id DESC LIMIT 0, 10) q
    LEFT JOIN t_bbs r ON r.f_pid = q.f_id AND r.f_pid > 0
    ORDER BY q.f_custime DESC, q.f_id DESC, r.f_custime DESC, r.f_id;
END//

CREATE OR REPLACE PROCEDURE lanyue_i_news(IN p_customer BIGINT, IN p_type BIGINT)
    READS SQL DATA SQL SECURITY DEFINER
BEGIN
    SELECT n.f_reply, m.f_id AS f_report_id, m.f_note
    FROM (SELECT MAX(r.f_id) AS f_reply FROM t_bbs q JOIN t_bbs r ON r.f_pid = q.f_id
          WHERE q.f_cusid = p_customer AND q.f_msgtype = 0 AND q.f_id > 0) n
    LEFT JOIN t_magzine m ON m.f_id = (SELECT MAX(f_id) FROM t_magzine WHERE f_type = p_type);
END//

CREATE OR REPLACE PROCEDURE lanyue_login(IN p_code TEXT CHARACTER SET utf8mb4,
                                         IN p_password TEXT CHARACTER SET utf8mb4, IN p_report_count INT)
    MODIFIES SQL DATA SQL SECURITY DEFINER COMMENT 'lanyue contract 2'
BEGIN
    DECLARE v_now DATETIME(6) DEFAULT lanyue_i_utc_now();
    DECLARE v_customer BIGINT;
    DECLARE v_locked DATETIME(6);
    DECLARE v_type BIGINT;
    DECLARE v_token CHAR(64) CHARACTER SET ascii;
    DECLARE v_hash BINARY(32);
    DECLARE v_cut_created DATETIME(6);
    DECLARE v_cut_hash BINARY(32);
    DECLARE v_tries INT DEFAULT 0;
    DECLARE v_done INT DEFAULT 0;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;

    CALL lanyue_i_check(p_code, p_password, NULL, v_customer, v_locked);
    IF v_locked IS NOT NULL THEN
        CALL lanyue_i_locked(v_locked);
    END IF;
    IF v_customer IS NOT NULL THEN
        SET v_token = LOWER(HEX(RANDOM_BYTES(32)));
        SET v_hash = UNHEX(SHA2(v_token, 256));
        session: LOOP
            BEGIN
                DECLARE EXIT HANDLER FOR 1213, 1205 ROLLBACK;
                SET v_tries = v_tries + 1;
                START TRANSACTION;
                INSERT INTO lanyue_session (f_hash, f_customer, f_created_utc, f_used_utc)
                VALUES (v_hash, v_customer, v_now, v_now);
                COMMIT;
                SET v_done = 1;
            END;
            IF v_done = 1 OR v_tries >= 8 THEN
                LEAVE session;
            END IF;
            -- Lost to another writer: a moment that grows with each try and differs between the
            -- writers, so that those who met (on a cluster, every node's posts) do not meet again at once.
            DO SLEEP(RAND() * 0.01 * v_tries);
        END LOOP;
        IF v_done = 0 THEN
            SIGNAL SQLSTATE '45002' SET MYSQL_ERRNO = 45103, MESSAGE_TEXT = '服务器繁忙，请稍后再试';
        END IF;
        -- At most five sessions a customer: the older ones end. The sixth newest is read without
        -- locks, then it and everything older are deleted through the customer's index, so that
        -- logins of one customer at the same moment wait for each other instead of deadlocking
        -- (a count and a delete in the insert's transaction each locked the other's new row). The
        -- read comes after the insert's commit: the last of simultaneous logins sees them all.
        SET v_tries = 0, v_done = 0;
        trim: LOOP
            BEGIN
                DECLARE EXIT HANDLER FOR 1213, 1205 ROLLBACK;
                SET v_tries = v_tries + 1;
                START TRANSACTION;
                SET v_cut_created = (SELECT f_created_utc FROM lanyue_session WHERE f_customer = v_customer
                                     ORDER BY f_created_utc DESC, f_hash DESC LIMIT 5, 1),
                    v_cut_hash = (SELECT f_hash FROM lanyue_session WHERE f_customer = v_customer
                                  ORDER BY f_created_utc DESC, f_hash DESC LIMIT 5, 1);
                IF v_cut_created IS NOT NULL THEN
                    DELETE FROM lanyue_session
                    WHERE f_customer = v_customer
                      AND (f_created_utc < v_cut_created OR (f_created_utc = v_cut_created AND f_hash <= v_cut_hash));
                END IF;
                COMMIT;
                SET v_done = 1;
            END;
            -- Given up, the session stands: the customer's next login ends the older ones.
            IF v_done = 1 OR v_tries >= 8 THEN
                LEAVE trim;
            END IF;
            -- Lost to another writer: a moment that grows with each try and differs between the
            -- writers, so that those who met (on a cluster, every node's posts) do not meet again at once.
            DO SLEEP(RAND() * 0.01 * v_tries);
        END LOOP;
    END IF;

    SELECT v_token AS f_token, c.f_id, c.f_code, c.f_name, c.f_type, t.f_name AS f_type_name
    FROM t_customer c LEFT JOIN t_customtype t ON t.f_id = c.f_type
    WHERE c.f_id = v_customer LIMIT 1;
    IF v_customer IS NOT NULL THEN
        SET v_type = (SELECT f_type FROM t_customer WHERE f_id = v_customer LIMIT 1);
        CALL lanyue_i_content(v_type, p_report_count);
        CALL lanyue_i_qa_rows(v_customer);
        CALL lanyue_i_news(v_customer, v_type);
    END IF;
    COMMIT;
END//

CREATE OR REPLACE PROCEDURE lanyue_logout(IN p_token TEXT CHARACTER SET utf8mb4)
    MODIFIES SQL DATA SQL SECURITY DEFINER COMMENT 'lanyue contract 2'
BEGIN
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;
    START TRANSACTION;
    DELETE FROM lanyue_session WHERE f_hash = UNHEX(SHA2(COALESCE(p_token, ''), 256));
    COMMIT;
END//

CREATE OR REPLACE PROCEDURE lanyue_member_content(IN p_token TEXT CHARACTER SET utf8mb4, IN p_report_count INT)
    MODIFIES SQL DATA SQL SECURITY DEFINER COMMENT 'lanyue contract 2'
BEGIN
    DECLARE v_customer BIGINT;
    DECLARE v_type BIGINT;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;
    CALL lanyue_i_session(p_token, v_customer, v_type);
    CALL lanyue_i_content(v_type, p_report_count);
    COMMIT;
END//

CREATE OR REPLACE PROCEDURE lanyue_qa_page(IN p_token TEXT CHARACTER SET utf8mb4)
    MODIFIES SQL DATA SQL SECURITY DEFINER COMMENT 'lanyue contract 2'
BEGIN
    DECLARE v_customer BIGINT;
    DECLARE v_type BIGINT;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;
    CALL lanyue_i_session(p_token, v_customer, v_type);
    CALL lanyue_i_qa_rows(v_customer);
    COMMIT;
END//

CREATE OR REPLACE PROCEDURE lanyue_news(IN p_token TEXT CHARACTER SET utf8mb4)
    MODIFIES SQL DATA SQL SECURITY DEFINER COMMENT 'lanyue contract 2'
BEGIN
    DECLARE v_customer BIGINT;
    DECLARE v_type BIGINT;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;
    CALL lanyue_i_session(p_token, v_customer, v_type);
    CALL lanyue_i_news(v_customer, v_type);
    COMMIT;
END//

CREATE OR REPLACE PROCEDURE lanyue_report(IN p_token TEXT CHARACTER SET utf8mb4, IN p_report_id BIGINT)
    MODIFIES SQL DATA SQL SECURITY DEFINER COMMENT 'lanyue contract 2'
BEGIN
    DECLARE v_customer BIGINT;
    DECLARE v_type BIGINT;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;
    CALL lanyue_i_session(p_token, v_customer, v_type);
    SELECT f_id, f_note, f_file, f_url FROM t_magzine WHERE f_id = p_report_id AND (f_type = v_type OR f_type = 0);
    COMMIT;
END//

CREATE OR REPLACE PROCEDURE lanyue_cover_report()
    READS SQL DATA SQL SECURITY DEFINER COMMENT 'lanyue contract 2'
BEGIN
    SELECT f_id, f_note, f_file, f_url FROM t_magzine WHERE f_type = 0 ORDER BY f_id DESC LIMIT 0, 1;
    COMMIT;
END//

CREATE OR REPLACE PROCEDURE lanyue_save_account(IN p_token TEXT CHARACTER SET utf8mb4,
                                                IN p_current TEXT CHARACTER SET utf8mb4,
                                                IN p_name TEXT CHARACTER SET utf8mb4,
                                                IN p_password TEXT CHARACTER SET utf8mb4)
    MODIFIES SQL DATA SQL SECURITY DEFINER COMMENT 'lanyue contract 2'
BEGIN
    DECLARE v_customer BIGINT;
    DECLARE v_type BIGINT;
    DECLARE v_match BIGINT;
    DECLARE v_locked DATETIME(6);
    DECLARE v_code TEXT CHARACTER SET utf8mb4;
    DECLARE v_tries INT DEFAULT 0;
    DECLARE v_done INT DEFAULT 0;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;
    CALL lanyue_i_session(p_token, v_customer, v_type);
    -- The current password, counted as a login's: a token alone does not change the password.
    SET v_code = (SELECT f_code FROM t_customer WHERE f_id = v_customer LIMIT 1);
    CALL lanyue_i_check(v_code, p_current, v_customer, v_match, v_locked);
    IF v_locked IS NOT NULL THEN
        CALL lanyue_i_locked(v_locked);
    END IF;
    IF v_match IS NULL THEN
        SIGNAL SQLSTATE '45002' SET MYSQL_ERRNO = 45103, MESSAGE_TEXT = '当前密码不正确，账号资料没有保存。';
    END IF;
    save: LOOP
        BEGIN
            DECLARE EXIT HANDLER FOR 1213, 1205 ROLLBACK;
            SET v_tries = v_tries + 1;
            START TRANSACTION;
            UPDATE t_customer SET f_name = p_name, f_pwd = p_password WHERE f_id = v_customer;
            -- Whoever held the old password holds no session any more.
            DELETE FROM lanyue_session
            WHERE f_customer = v_customer AND f_hash <> UNHEX(SHA2(COALESCE(p_token, ''), 256));
            COMMIT;
            SET v_done = 1;
        END;
        IF v_done = 1 OR v_tries >= 8 THEN
            LEAVE save;
        END IF;
        -- Lost to another writer: a moment that grows with each try and differs between the
        -- writers, so that those who met (on a cluster, every node's posts) do not meet again at once.
        DO SLEEP(RAND() * 0.01 * v_tries);
    END LOOP;
    IF v_done = 0 THEN
        SIGNAL SQLSTATE '45002' SET MYSQL_ERRNO = 45103, MESSAGE_TEXT = '服务器繁忙，请稍后再试';
    END IF;
END//

CREATE OR REPLACE PROCEDURE lanyue_post_question(IN p_token TEXT CHARACTER SET utf8mb4,
                                                 IN p_text TEXT CHARACTER SET utf8mb4, IN p_stamp DATETIME)
    MODIFIES SQL DATA SQL SECURITY DEFINER COMMENT 'lanyue contract 2'
BEGIN
    DECLARE v_customer BIGINT;
    DECLARE v_type BIGINT;
    DECLARE v_name TEXT CHARACTER SET utf8mb4;
    DECLARE v_next BIGINT;
    DECLARE v_top BIGINT;
    DECLARE v_id BIGINT;
    DECLARE v_steps INT;
    DECLARE v_tries INT DEFAULT 0;
    DECLARE v_outcome INT DEFAULT 0; -- 0 retry, 1 stored, 2 out of ids
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;
    CALL lanyue_i_session(p_token, v_customer, v_type);
    IF p_stamp IS NULL THEN
        SIGNAL SQLSTATE '45002' SET MYSQL_ERRNO = 45103, MESSAGE_TEXT = '问题无法保存：缺少提问时间';
    END IF;
    IF LENGTH(CONVERT(COALESCE(p_text, '') USING gbk)) > 300 THEN
        SIGNAL SQLSTATE '45002' SET MYSQL_ERRNO = 45103, MESSAGE_TEXT = '问题无法保存：问题超过 300 字节';
    END IF;
    SET v_name = COALESCE((SELECT f_name FROM t_customer WHERE f_id = v_customer LIMIT 1), '');

    post: LOOP
        BEGIN
            -- Another writer took the id (1062) or a cluster node won the counter (1213).
            DECLARE EXIT HANDLER FOR 1062, 1213, 1205 ROLLBACK;
            DECLARE EXIT HANDLER FOR 1264, 1690
            BEGIN
                ROLLBACK;
                SET v_outcome = 2;
            END;
            SET v_tries = v_tries + 1;
            START TRANSACTION;
            -- The counter row is the turn: posts take ids one after another, never the same one.
            SELECT f_next INTO v_next FROM lanyue_counter WHERE f_name = 't_bbs' FOR UPDATE;
            SET v_top = COALESCE((SELECT f_next FROM lanyue_counter WHERE f_name = 't_bbs.top'), 9223372036854775807);
            -- Above every id in use and every id a reply names (a reply written before its question
            -- would attach to the new one), except ids near the column's end, which must not leave
            -- no id for questions; both maxima are read from the indexes' ends.
            SET v_id = GREATEST(v_next, 1,
                                COALESCE((SELECT MAX(f_id) FROM t_bbs WHERE f_id < v_top), 0) + 1,
                                COALESCE((SELECT MAX(f_pid) FROM t_bbs WHERE f_pid < v_top), 0) + 1),
                v_steps = 0;
            -- What is still in use above that (rows near the column's end) is stepped over.
            step: LOOP
                SET v_steps = v_steps + 1;
                IF EXISTS (SELECT 1 FROM t_bbs WHERE f_id = v_id) THEN
                    SET v_id = (SELECT MIN(b.f_id) + 1 FROM t_bbs b
                                WHERE b.f_id >= v_id AND NOT EXISTS (SELECT 1 FROM t_bbs n WHERE n.f_id = b.f_id + 1));
                ELSEIF EXISTS (SELECT 1 FROM t_bbs WHERE f_pid = v_id) THEN
                    SET v_id = (SELECT MIN(b.f_pid) + 1 FROM t_bbs b
                                WHERE b.f_pid >= v_id AND NOT EXISTS (SELECT 1 FROM t_bbs n WHERE n.f_pid = b.f_pid + 1));
                ELSE
                    LEAVE step;
                END IF;
                IF v_steps >= 1000 THEN
                    SIGNAL SQLSTATE '45002' SET MYSQL_ERRNO = 45103, MESSAGE_TEXT = '服务器繁忙，请稍后再试';
                END IF;
            END LOOP;
            INSERT INTO t_bbs (f_id, f_pid, f_type, f_title, f_note, f_info, f_customer, f_cusid, f_custime, f_msgtype)
            VALUES (v_id, 0, v_type, CONCAT(v_name, DATE_FORMAT(p_stamp, '%Y-%m-%d %H:%i:%s'), '提问'), '',
                    COALESCE(p_text, ''), v_name, v_customer, p_stamp, 0);
            UPDATE lanyue_counter SET f_next = v_id + 1 WHERE f_name = 't_bbs';
            COMMIT;
            SET v_outcome = 1;
        END;
        IF v_outcome <> 0 OR v_tries >= 8 THEN
            LEAVE post;
        END IF;
        -- Lost to another writer: a moment that grows with each try and differs between the
        -- writers, so that those who met (on a cluster, every node's posts) do not meet again at once.
        DO SLEEP(RAND() * 0.01 * v_tries);
    END LOOP;
    IF v_outcome = 2 THEN
        SIGNAL SQLSTATE '45002' SET MYSQL_ERRNO = 45103,
            MESSAGE_TEXT = '问题无法保存：数据表 t_bbs 的编号已用尽。请联系客服。';
    ELSEIF v_outcome = 0 THEN
        SIGNAL SQLSTATE '45002' SET MYSQL_ERRNO = 45103, MESSAGE_TEXT = '服务器繁忙，请稍后再试';
    END IF;
    SELECT v_id AS f_id;
    CALL lanyue_i_qa_rows(v_customer);
    COMMIT;
END//

DELIMITER ;
