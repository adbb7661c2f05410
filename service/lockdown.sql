-- Leaves the client's account with EXECUTE on the lanyue_* procedures and nothing else in this database.
--
--   { echo "set @lanyue_user='U', @lanyue_host='H';"; cat service/lockdown.sql; } | mariadb DB
--
-- (Piped, the mariadb client stops at the first error and exits non-zero; a file sourced with
-- "\. service/lockdown.sql" prints an error but goes on and exits 0.)
--
-- Run by an administrator after service/access.sql, once every client calls the procedures.
-- Running it again gives the same result. It revokes the account's grants on this database, on its
-- tables and columns and on its other routines, and grants EXECUTE on the public procedures. It
-- changes nothing and stops with an error when the account could still reach the tables some other
-- way that only the operator should undo: global privileges, roles, a database pattern that also
-- covers other databases, or grants to PUBLIC on this database.
--
-- Undo, as an administrator: give back the table grants
--   GRANT SELECT ON DB.t_customer TO 'U'@'H';   (likewise t_customtype, t_magzine, t_vidtype,
--   GRANT INSERT ON DB.t_bbs TO 'U'@'H';          t_video and t_bbs)
--   GRANT UPDATE (f_name, f_pwd) ON DB.t_customer TO 'U'@'H';
-- Clients keep calling the procedures for as long as the account may execute lanyue_login (they
-- ask as each connection opens). To send them back to the tables, revoke the EXECUTE grants too:
-- a client then reads the tables from its next call on (once per connection it follows such a
-- change; a second change on the same connection is an error until it reconnects).

-- Stored with the helper below: QUOTE() escapes backslashes, which this mode keeps meaningful.
SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION';

DELIMITER //

-- p_refusal: why nothing was changed, or null once the account is locked down.
CREATE OR REPLACE PROCEDURE lanyue_lockdown_apply(IN p_user VARCHAR(128), IN p_host VARCHAR(255),
                                                 OUT p_refusal VARCHAR(200))
    MODIFIES SQL DATA SQL SECURITY INVOKER
body: BEGIN
    DECLARE v_db VARCHAR(64) DEFAULT DATABASE();
    DECLARE v_db_escaped VARCHAR(200)
        DEFAULT REPLACE(REPLACE(REPLACE(DATABASE(), '\\', '\\\\'), '_', '\\_'), '%', '\\%');
    DECLARE v_account VARCHAR(600) DEFAULT CONCAT(QUOTE(p_user), '@', QUOTE(p_host));
    DECLARE v_name VARCHAR(200);
    DECLARE v_kind VARCHAR(20);
    DECLARE v_grant INT;
    DECLARE v_steps INT DEFAULT 0;
    DECLARE v_sql TEXT;
    DECLARE v_missing VARCHAR(64);
    DECLARE v_public TEXT DEFAULT
        'lanyue_login,lanyue_logout,lanyue_member_content,lanyue_qa_page,lanyue_post_question,lanyue_save_account,lanyue_news,lanyue_report,lanyue_cover_report';

    IF p_user IS NULL OR p_host IS NULL THEN
        SET p_refusal = 'set @lanyue_user and @lanyue_host first';
        LEAVE body;
    END IF;
    IF v_db IS NULL THEN
        SET p_refusal = 'run it in the service database (mariadb DB ...)';
        LEAVE body;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM mysql.user WHERE User = p_user AND Host = p_host) THEN
        SET p_refusal = 'no such account';
        LEAVE body;
    END IF;
    SET v_missing = (SELECT r.n FROM (
                         SELECT 'lanyue_login' AS n UNION ALL SELECT 'lanyue_logout' UNION ALL SELECT 'lanyue_member_content'
                         UNION ALL SELECT 'lanyue_qa_page' UNION ALL SELECT 'lanyue_post_question'
                         UNION ALL SELECT 'lanyue_save_account' UNION ALL SELECT 'lanyue_news'
                         UNION ALL SELECT 'lanyue_report' UNION ALL SELECT 'lanyue_cover_report') r
                     WHERE NOT EXISTS (SELECT 1 FROM mysql.proc WHERE db = v_db AND name = r.n AND type = 'PROCEDURE')
                     LIMIT 1);
    IF v_missing IS NOT NULL THEN
        SET p_refusal = 'the procedures are missing: run service/access.sql in this database first';
        LEAVE body;
    END IF;
    IF EXISTS (SELECT 1 FROM mysql.global_priv WHERE User = p_user AND Host = p_host
               AND CAST(JSON_VALUE(Priv, '$.access') AS UNSIGNED) <> 0) THEN
        SET p_refusal = 'the account has global privileges (ON *.*): revoke them first';
        LEAVE body;
    END IF;
    IF EXISTS (SELECT 1 FROM mysql.roles_mapping WHERE User = p_user AND Host = p_host) THEN
        SET p_refusal = 'the account has roles: revoke them first';
        LEAVE body;
    END IF;
    IF EXISTS (SELECT 1 FROM mysql.db WHERE User = p_user AND Host = p_host AND v_db LIKE Db
               AND Db <> v_db AND Db <> v_db_escaped) THEN
        SET p_refusal = 'a grant on a database name pattern covers this database: revoke it first';
        LEAVE body;
    END IF;
    IF EXISTS (SELECT 1 FROM mysql.db WHERE User = 'PUBLIC' AND v_db LIKE Db)
       OR EXISTS (SELECT 1 FROM mysql.tables_priv WHERE User = 'PUBLIC' AND Db = v_db) THEN
        SET p_refusal = 'PUBLIC holds grants on this database: revoke them first';
        LEAVE body;
    END IF;

    -- One grant at a time, until none is left: each REVOKE removes the row it was chosen by.
    revoking: LOOP
        SET v_steps = v_steps + 1;
        IF v_steps > 1000 THEN
            SET p_refusal = 'a grant could not be revoked';
            LEAVE body;
        END IF;
        SET v_sql = NULL;
        SET v_name = (SELECT MIN(Db) FROM mysql.db
                      WHERE User = p_user AND Host = p_host AND (Db = v_db OR Db = v_db_escaped));
        SET v_grant = (SELECT MAX(Grant_priv = 'Y') FROM mysql.db WHERE User = p_user AND Host = p_host AND Db = v_name);
        IF v_name IS NOT NULL THEN
            SET v_sql = CONCAT('REVOKE ', IF(v_grant, 'GRANT OPTION', 'ALL PRIVILEGES'), ' ON `',
                               REPLACE(v_name, '`', '``'), '`.* FROM ', v_account);
        ELSE
            SET v_name = (SELECT MIN(Table_name) FROM mysql.tables_priv WHERE User = p_user AND Host = p_host AND Db = v_db);
            SET v_grant = (SELECT MAX(FIND_IN_SET('Grant', Table_priv) > 0) FROM mysql.tables_priv
                           WHERE User = p_user AND Host = p_host AND Db = v_db AND Table_name = v_name);
            IF v_name IS NULL THEN
                SET v_name = (SELECT MIN(Table_name) FROM mysql.columns_priv WHERE User = p_user AND Host = p_host AND Db = v_db);
                SET v_grant = 0;
            END IF;
            IF v_name IS NOT NULL THEN
                SET v_sql = CONCAT('REVOKE ', IF(v_grant, 'GRANT OPTION', 'ALL PRIVILEGES'), ' ON `',
                                   REPLACE(v_db, '`', '``'), '`.`', REPLACE(v_name, '`', '``'), '` FROM ', v_account);
            ELSE
                -- Any right on any routine but EXECUTE on the public procedures.
                SELECT MAX(Routine_name), MAX(Routine_type), MAX(FIND_IN_SET('Grant', Proc_priv) > 0)
                INTO v_name, v_kind, v_grant
                FROM (SELECT Routine_name, Routine_type, Proc_priv FROM mysql.procs_priv
                      WHERE User = p_user AND Host = p_host AND Db = v_db
                        AND NOT (Routine_type = 'PROCEDURE' AND FIND_IN_SET(Routine_name, v_public) > 0
                                 AND Proc_priv = 'Execute')
                      ORDER BY Routine_type, Routine_name LIMIT 1) r;
                IF v_name IS NOT NULL THEN
                    SET v_sql = CONCAT('REVOKE ', IF(v_grant, 'GRANT OPTION', 'ALL PRIVILEGES'), ' ON ', v_kind, ' `',
                                       REPLACE(v_db, '`', '``'), '`.`', REPLACE(v_name, '`', '``'), '` FROM ', v_account);
                END IF;
            END IF;
        END IF;
        IF v_sql IS NULL THEN
            LEAVE revoking;
        END IF;
        EXECUTE IMMEDIATE v_sql;
    END LOOP;

    granting: LOOP
        SET v_name = SUBSTRING_INDEX(v_public, ',', 1);
        EXECUTE IMMEDIATE CONCAT('GRANT EXECUTE ON PROCEDURE `', REPLACE(v_db, '`', '``'), '`.`', v_name, '` TO ', v_account);
        IF LOCATE(',', v_public) = 0 THEN
            LEAVE granting;
        END IF;
        SET v_public = SUBSTRING(v_public, LOCATE(',', v_public) + 1);
    END LOOP;
END//

DELIMITER ;

-- The helper goes whether or not it succeeds: a refusal changes nothing, and leaves nothing behind.
CALL lanyue_lockdown_apply(@lanyue_user, @lanyue_host, @lanyue_refusal);
DROP PROCEDURE lanyue_lockdown_apply;
DELIMITER //
BEGIN NOT ATOMIC
    IF @lanyue_refusal IS NOT NULL THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = @lanyue_refusal;
    END IF;
END//
DELIMITER ;
