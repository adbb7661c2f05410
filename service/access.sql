-- Least-privilege access to the service database: procedures that are the client account's only door.
--
-- Run once by an administrator in the service's database:   mariadb DB < service/access.sql
-- Running it again gives the same result (tables are kept, procedures replaced, grants on them kept).
-- It creates the lanyue_* tables and procedures below and changes no other table, column or row.
-- The procedures run as their definer (the administrator who ran this file): that account must
-- keep SELECT on the six t_* tables, INSERT on t_bbs, UPDATE on t_customer and all rights on the
-- lanyue_* tables. The client account then needs nothing but EXECUTE on the public procedures
-- (service/lockdown.sql grants exactly that).
--
-- CONTRACT (for the client). Texts go in and out in the connection's character set. Every
-- procedure commits its own work. No customer id is ever taken from the caller: the token says who.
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
--     Wrong code or password: ONE result set, the account columns above with no row; the failure
--     is counted for the account the code names (for the code's text when it names none).
--     Locked: after 10 wrong passwords for one account within 10 minutes (counted from the first of
--     them), every attempt for it, right or wrong, is refused until those 10 minutes end with
--       SQLSTATE '45000', errno 45102, message "登录失败次数过多，请于 HH:MM:SS 之后再试"
--     (the time in the connection's time zone). A right password clears the count.
--   call lanyue_logout(token)                      no result set; an unknown token is no error
--   call lanyue_member_content(token, report_count INT)   result sets 2, 3, 4 of the login
--   call lanyue_qa_page(token)
--     one result set, the customer's ten newest questions (f_custime desc, then f_id desc, as the
--     client's own statement picks them) each followed by its replies:
--       f_id, f_info, f_custime, r_id, r_title, r_info, r_custime
--     ordered q.f_custime desc, q.f_id desc, r.f_custime desc, r.f_id; a question without a reply
--     comes once with null r_* columns.
--   call lanyue_post_question(token, text TEXT, stamp DATETIME)
--     stores a question (f_pid 0, f_msgtype 0, the customer's id, name and type, the title name +
--     "yyyy-mm-dd hh:nn:ss" of stamp + "提问", f_custime stamp, f_note ''); the id is chosen here.
--     Result sets: 1 f_id (the new id, one row); 2 the new answer page as lanyue_qa_page.
--     Refused (nothing stored) with SQLSTATE '45002', errno 45103 and a message to show: text of
--     more than 300 bytes in GBK, no stamp, no id left in t_bbs.f_id.
--   call lanyue_save_account(token, name TEXT, password TEXT)   the customer's own name and password
--   call lanyue_news(token)
--     one row: f_reply (newest reply id to the customer's questions, null: none),
--              f_report_id, f_note (newest report of the customer's type, null: none)
--   call lanyue_report(token, report_id BIGINT)
--     f_id, f_note, f_file, f_url of that report when it is of the customer's type or of type 0;
--     no row otherwise
--   call lanyue_cover_report()                      no token: f_id, f_note, f_file, f_url of the
--                                                   newest report of type 0 (at most one row)
--   Session gone (made-up token, logged out, unused for 12 hours, account deleted), from every
--   procedure that takes a token except lanyue_logout:
--       SQLSTATE '45001', errno 45101, message "登录已失效，请重新登录"
--   The client renews once with code and password, and shows the message only if that fails.
--   Busy (the same id taken again and again by concurrent writers): SQLSTATE '45002', errno 45103.
--
-- Time comes from the server's clock in UTC (SYSDATE, not NOW: a caller may set its own
-- timestamp), so a client's session settings cannot stretch a session or a failure window.

SET NAMES utf8mb4;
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

CREATE TABLE IF NOT EXISTS lanyue_login_failure (
    f_key          BINARY(32)  NOT NULL PRIMARY KEY COMMENT 'SHA2-256 of the account id (or of the code naming none)',
    f_window_utc   DATETIME(6) NOT NULL COMMENT 'first wrong password of the window',
    f_failures     INT         NOT NULL,
    f_locked_until DATETIME(6) NULL,
    KEY ix_lanyue_login_failure_window (f_window_utc)
) ENGINE = InnoDB;

CREATE TABLE IF NOT EXISTS lanyue_counter (
    f_name VARCHAR(64) NOT NULL PRIMARY KEY,
    f_next BIGINT      NOT NULL COMMENT 'the next id to try; taken ids are skipped'
) ENGINE = InnoDB;

-- The first question id: above every id in use, except ids that sit alone far above the rest
-- (more than a million above the next lower id, or within a million of what the column holds):
-- a row put at the column's largest value must not leave no id for questions.
SET @lanyue_f_id_max = (
    SELECT CASE WHEN data_type = 'tinyint' THEN 127 WHEN data_type = 'smallint' THEN 32767
                WHEN data_type = 'mediumint' THEN 8388607 WHEN data_type = 'int' THEN 2147483647
                ELSE 9223372036854775807 END
               * IF(column_type LIKE '%unsigned%' AND data_type <> 'bigint', 2, 1)
           + IF(column_type LIKE '%unsigned%' AND data_type <> 'bigint', 1, 0)
    FROM information_schema.columns
    WHERE table_schema = DATABASE() AND table_name = 't_bbs' AND column_name = 'f_id');
INSERT IGNORE INTO lanyue_counter (f_name, f_next)
SELECT 't_bbs', COALESCE(MAX(g.f_id), 0) + 1
FROM (SELECT f_id, LEAD(f_id) OVER (ORDER BY f_id) AS f_above FROM t_bbs WHERE f_id > 0) g
WHERE COALESCE(g.f_above, @lanyue_f_id_max + 1) - g.f_id > 1000000
  AND g.f_id < @lanyue_f_id_max - 1000000;
SET @lanyue_f_id_max = NULL;

DELIMITER //

-- The server's clock in UTC; the caller's time zone is set back before returning.
CREATE OR REPLACE FUNCTION lanyue_i_utc_now() RETURNS DATETIME(6)
    NOT DETERMINISTIC NO SQL SQL SECURITY DEFINER
BEGIN
    DECLARE v_zone VARCHAR(64) DEFAULT @@session.time_zone;
    DECLARE v_now DATETIME(6);
    SET SESSION time_zone = '+00:00';
    SET v_now = SYSDATE(6);
    SET SESSION time_zone = v_zone;
    RETURN v_now;
END//

-- The customer a token stands for; signals "session gone" when there is none.
CREATE OR REPLACE PROCEDURE lanyue_i_session(IN p_token TEXT, OUT o_customer BIGINT, OUT o_type BIGINT)
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE v_hash BINARY(32) DEFAULT UNHEX(SHA2(COALESCE(p_token, ''), 256));
    DECLARE v_now DATETIME(6) DEFAULT lanyue_i_utc_now();
    DECLARE v_used DATETIME(6);
    DECLARE v_exists INT;
    SELECT MAX(f_customer), MAX(f_used_utc) INTO o_customer, v_used FROM lanyue_session WHERE f_hash = v_hash;
    SELECT COUNT(*), MAX(f_type) INTO v_exists, o_type FROM t_customer WHERE f_id = o_customer;
    IF o_customer IS NULL OR v_used < v_now - INTERVAL 12 HOUR OR v_exists = 0 THEN
        IF o_customer IS NOT NULL THEN
            START TRANSACTION;
            DELETE FROM lanyue_session WHERE f_hash = v_hash;
            COMMIT;
        END IF;
        SIGNAL SQLSTATE '45001' SET MYSQL_ERRNO = 45101, MESSAGE_TEXT = '登录已失效，请重新登录';
    END IF;
    -- Written at most every 10 minutes: the news check calls this every few minutes per client.
    IF v_used < v_now - INTERVAL 10 MINUTE THEN
        START TRANSACTION;
        UPDATE lanyue_session SET f_used_utc = v_now WHERE f_hash = v_hash;
        COMMIT;
    END IF;
END//

CREATE OR REPLACE PROCEDURE lanyue_i_content(IN p_type BIGINT, IN p_report_count INT)
    READS SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE v_count INT DEFAULT LEAST(GREATEST(COALESCE(p_report_count, 0), 0), 100);
    SELECT f_id, f_note, f_file, f_url FROM t_magzine WHERE f_type = p_type ORDER BY f_id DESC LIMIT v_count;
    SELECT f_id, f_name FROM t_vidtype WHERE f_custype = p_type ORDER BY f_id;
    SELECT f_id, f_type, f_note, f_index, f_file, f_url FROM t_video
    WHERE f_type IN (SELECT f_id FROM t_vidtype WHERE f_custype = p_type) ORDER BY f_time DESC;
END//

CREATE OR REPLACE PROCEDURE lanyue_i_qa_rows(IN p_customer BIGINT)
    READS SQL DATA SQL SECURITY DEFINER
BEGIN
    SELECT q.f_id, q.f_info, q.f_custime, r.f_id AS r_id, r.f_title AS r_title, r.f_info AS r_info,
           r.f_custime AS r_custime
    FROM (SELECT f_id, f_info, f_custime FROM t_bbs WHERE f_cusid = p_customer AND f_msgtype = 0
          ORDER BY f_custime DESC, f_id DESC LIMIT 0, 10) q
    LEFT JOIN t_bbs r ON r.f_pid = q.f_id
    ORDER BY q.f_custime DESC, q.f_id DESC, r.f_custime DESC, r.f_id;
END//

CREATE OR REPLACE PROCEDURE lanyue_i_news(IN p_customer BIGINT, IN p_type BIGINT)
    READS SQL DATA SQL SECURITY DEFINER
BEGIN
    SELECT n.f_reply, m.f_id AS f_report_id, m.f_note
    FROM (SELECT MAX(r.f_id) AS f_reply FROM t_bbs q JOIN t_bbs r ON r.f_pid = q.f_id
          WHERE q.f_cusid = p_customer AND q.f_msgtype = 0) n
    LEFT JOIN t_magzine m ON m.f_id = (SELECT MAX(f_id) FROM t_magzine WHERE f_type = p_type);
END//

CREATE OR REPLACE PROCEDURE lanyue_login(IN p_code TEXT, IN p_password TEXT, IN p_report_count INT)
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE v_now DATETIME(6) DEFAULT lanyue_i_utc_now();
    DECLARE v_key BINARY(32);
    DECLARE v_named BIGINT;
    DECLARE v_customer BIGINT;
    DECLARE v_type BIGINT;
    DECLARE v_window DATETIME(6);
    DECLARE v_failures INT;
    DECLARE v_locked DATETIME(6);
    DECLARE v_token CHAR(64);
    DECLARE v_tries INT DEFAULT 0;
    DECLARE v_conflict INT DEFAULT 1;

    -- Bound as the client binds them, so that the column's collation decides equality exactly
    -- as in the client's own statement. The user variables live only within this call.
    PREPARE lanyue_login_named FROM 'SELECT (SELECT MIN(f_id) FROM t_customer WHERE f_code=?) INTO @lanyue_named';
    EXECUTE lanyue_login_named USING p_code;
    DEALLOCATE PREPARE lanyue_login_named;
    SET v_named = @lanyue_named, @lanyue_named = NULL;
    -- One key per account: case or spacing variants of one code do not get ten tries each.
    SET v_key = UNHEX(SHA2(IF(v_named IS NULL, CONCAT('code:', COALESCE(p_code, '')), CONCAT('id:', v_named)), 256));

    START TRANSACTION;
    DELETE FROM lanyue_login_failure WHERE f_window_utc < v_now - INTERVAL 10 MINUTE LIMIT 20;
    DELETE FROM lanyue_session WHERE f_used_utc < v_now - INTERVAL 12 HOUR LIMIT 20;
    INSERT IGNORE INTO lanyue_login_failure (f_key, f_window_utc, f_failures) VALUES (v_key, v_now, 0);
    COMMIT;

    attempt: LOOP
        BEGIN
            DECLARE EXIT HANDLER FOR 1213, 1205 ROLLBACK;
            SET v_tries = v_tries + 1;
            START TRANSACTION;
            -- The row lock makes the attempts on one account take turns: never more than 10 a window.
            SELECT MAX(f_window_utc), MAX(f_failures), MAX(f_locked_until) INTO v_window, v_failures, v_locked
            FROM lanyue_login_failure WHERE f_key = v_key FOR UPDATE;
            IF v_locked > v_now THEN
                COMMIT;
                SET v_conflict = 0;
                LEAVE attempt;
            END IF;
            PREPARE lanyue_login_match FROM 'SELECT (SELECT f_id FROM t_customer WHERE f_code=? AND f_pwd=? LIMIT 1) INTO @lanyue_match';
            EXECUTE lanyue_login_match USING p_code, p_password;
            DEALLOCATE PREPARE lanyue_login_match;
            SET v_customer = @lanyue_match, @lanyue_match = NULL;
            IF v_customer IS NULL THEN
                IF v_window IS NULL OR v_failures = 0 OR v_window < v_now - INTERVAL 10 MINUTE THEN
                    SET v_window = v_now, v_failures = 0;
                END IF;
                SET v_failures = v_failures + 1;
                SET v_locked = IF(v_failures >= 10, v_window + INTERVAL 10 MINUTE, NULL);
                INSERT INTO lanyue_login_failure (f_key, f_window_utc, f_failures, f_locked_until)
                VALUES (v_key, v_window, v_failures, v_locked)
                ON DUPLICATE KEY UPDATE f_window_utc = VALUES(f_window_utc), f_failures = VALUES(f_failures),
                                        f_locked_until = VALUES(f_locked_until);
                SET v_locked = NULL;
            ELSE
                DELETE FROM lanyue_login_failure WHERE f_key = v_key;
                SET v_token = LOWER(HEX(RANDOM_BYTES(32)));
                INSERT INTO lanyue_session (f_hash, f_customer, f_created_utc, f_used_utc)
                VALUES (UNHEX(SHA2(v_token, 256)), v_customer, v_now, v_now);
            END IF;
            COMMIT;
            SET v_conflict = 0;
        END;
        IF v_conflict = 0 OR v_tries >= 5 THEN
            LEAVE attempt;
        END IF;
    END LOOP;
    IF v_conflict = 1 THEN
        SIGNAL SQLSTATE '45002' SET MYSQL_ERRNO = 45103, MESSAGE_TEXT = '服务器繁忙，请稍后再试';
    END IF;
    IF v_locked > v_now THEN
        BEGIN
            DECLARE v_text VARCHAR(200) DEFAULT CONCAT('登录失败次数过多，请于 ',
                DATE_FORMAT(COALESCE(CONVERT_TZ(v_locked, '+00:00', @@session.time_zone), v_locked), '%H:%i:%s'),
                ' 之后再试');
            SIGNAL SQLSTATE '45000' SET MYSQL_ERRNO = 45102, MESSAGE_TEXT = v_text;
        END;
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
END//

CREATE OR REPLACE PROCEDURE lanyue_logout(IN p_token TEXT)
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    START TRANSACTION;
    DELETE FROM lanyue_session WHERE f_hash = UNHEX(SHA2(COALESCE(p_token, ''), 256));
    COMMIT;
END//

CREATE OR REPLACE PROCEDURE lanyue_member_content(IN p_token TEXT, IN p_report_count INT)
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE v_customer BIGINT;
    DECLARE v_type BIGINT;
    CALL lanyue_i_session(p_token, v_customer, v_type);
    CALL lanyue_i_content(v_type, p_report_count);
END//

CREATE OR REPLACE PROCEDURE lanyue_qa_page(IN p_token TEXT)
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE v_customer BIGINT;
    DECLARE v_type BIGINT;
    CALL lanyue_i_session(p_token, v_customer, v_type);
    CALL lanyue_i_qa_rows(v_customer);
END//

CREATE OR REPLACE PROCEDURE lanyue_news(IN p_token TEXT)
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE v_customer BIGINT;
    DECLARE v_type BIGINT;
    CALL lanyue_i_session(p_token, v_customer, v_type);
    CALL lanyue_i_news(v_customer, v_type);
END//

CREATE OR REPLACE PROCEDURE lanyue_report(IN p_token TEXT, IN p_report_id BIGINT)
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE v_customer BIGINT;
    DECLARE v_type BIGINT;
    CALL lanyue_i_session(p_token, v_customer, v_type);
    SELECT f_id, f_note, f_file, f_url FROM t_magzine WHERE f_id = p_report_id AND (f_type = v_type OR f_type = 0);
END//

CREATE OR REPLACE PROCEDURE lanyue_cover_report()
    READS SQL DATA SQL SECURITY DEFINER
BEGIN
    SELECT f_id, f_note, f_file, f_url FROM t_magzine WHERE f_type = 0 ORDER BY f_id DESC LIMIT 0, 1;
END//

CREATE OR REPLACE PROCEDURE lanyue_save_account(IN p_token TEXT, IN p_name TEXT, IN p_password TEXT)
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE v_customer BIGINT;
    DECLARE v_type BIGINT;
    CALL lanyue_i_session(p_token, v_customer, v_type);
    START TRANSACTION;
    UPDATE t_customer SET f_name = p_name, f_pwd = p_password WHERE f_id = v_customer;
    COMMIT;
END//

CREATE OR REPLACE PROCEDURE lanyue_post_question(IN p_token TEXT, IN p_text TEXT, IN p_stamp DATETIME)
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE v_customer BIGINT;
    DECLARE v_type BIGINT;
    DECLARE v_name TEXT;
    DECLARE v_next BIGINT;
    DECLARE v_id BIGINT;
    DECLARE v_tries INT DEFAULT 0;
    DECLARE v_outcome INT DEFAULT 0; -- 0 retry, 1 stored, 2 out of ids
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
            SET v_id = GREATEST(v_next, 1);
            IF EXISTS (SELECT 1 FROM t_bbs WHERE f_id = v_id) THEN
                -- Rows written by others are stepped over: the first free id above the counter.
                SET v_id = (SELECT MIN(b.f_id) + 1 FROM t_bbs b
                            WHERE b.f_id >= v_id AND NOT EXISTS (SELECT 1 FROM t_bbs n WHERE n.f_id = b.f_id + 1));
            END IF;
            INSERT INTO t_bbs (f_id, f_pid, f_type, f_title, f_note, f_info, f_customer, f_cusid, f_custime, f_msgtype)
            VALUES (v_id, 0, v_type, CONCAT(v_name, DATE_FORMAT(p_stamp, '%Y-%m-%d %H:%i:%s'), '提问'), '',
                    COALESCE(p_text, ''), v_name, v_customer, p_stamp, 0);
            UPDATE lanyue_counter SET f_next = v_id + 1 WHERE f_name = 't_bbs';
            COMMIT;
            SET v_outcome = 1;
        END;
        IF v_outcome <> 0 OR v_tries >= 5 THEN
            LEAVE post;
        END IF;
    END LOOP;
    IF v_outcome = 2 THEN
        SIGNAL SQLSTATE '45002' SET MYSQL_ERRNO = 45103,
            MESSAGE_TEXT = '问题无法保存：数据表 t_bbs 的编号已用尽。请联系客服。';
    ELSEIF v_outcome = 0 THEN
        SIGNAL SQLSTATE '45002' SET MYSQL_ERRNO = 45103, MESSAGE_TEXT = '服务器繁忙，请稍后再试';
    END IF;
    SELECT v_id AS f_id;
    CALL lanyue_i_qa_rows(v_customer);
END//

DELIMITER ;
