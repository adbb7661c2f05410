-- Optional: puts the client account's password back within seconds when someone changes it.
--
--   { echo "set @lanyue_user='U', @lanyue_host='H';"; cat service/watchdog.sql; } | mariadb DB
--
-- Every customer's program holds the client account, and MariaDB lets any account change its own
-- password (SET PASSWORD), which would lock every client out. Run by an administrator after the
-- account's password is what loader.ini holds; run it again after changing that password on
-- purpose. It records the account's authentication as it is now and installs an event that, every
-- two seconds, sets it back when it differs and notes when in lanyue_watchdog_log (never the
-- password or its hash). The event scheduler must be on: event_scheduler = ON in the server's
-- configuration (SET GLOBAL event_scheduler = ON until the next restart). The definer (the
-- administrator running this) must keep the right to alter users. To remove it:
--   DROP EVENT lanyue_watchdog; DROP PROCEDURE lanyue_watchdog_restore;
--   DROP TABLE lanyue_watchdog, lanyue_watchdog_log;

SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION';

CREATE TABLE IF NOT EXISTS lanyue_watchdog (
    f_user   VARCHAR(128) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
    f_host   VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
    f_plugin VARCHAR(64) CHARACTER SET ascii NOT NULL,
    f_auth   TEXT CHARACTER SET ascii NOT NULL COMMENT 'the authentication string as it must be',
    PRIMARY KEY (f_user, f_host)
) ENGINE = InnoDB;

CREATE TABLE IF NOT EXISTS lanyue_watchdog_log (
    f_id          BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    f_changed_utc DATETIME(6) NOT NULL COMMENT 'when the change was found and undone',
    f_user        VARCHAR(128) CHARACTER SET utf8mb4 NOT NULL,
    f_host        VARCHAR(255) CHARACTER SET utf8mb4 NOT NULL
) ENGINE = InnoDB;

DELIMITER //

CREATE OR REPLACE PROCEDURE lanyue_watchdog_record(IN p_user VARCHAR(128), IN p_host VARCHAR(255))
    MODIFIES SQL DATA SQL SECURITY INVOKER
BEGIN
    IF p_user IS NULL OR p_host IS NULL THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'set @lanyue_user and @lanyue_host first';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM mysql.global_priv WHERE User = p_user AND Host = p_host) THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no such account';
    END IF;
    REPLACE INTO lanyue_watchdog (f_user, f_host, f_plugin, f_auth)
    SELECT User, Host, COALESCE(JSON_VALUE(Priv, '$.plugin'), 'mysql_native_password'),
           COALESCE(JSON_VALUE(Priv, '$.authentication_string'), '')
    FROM mysql.global_priv WHERE User = p_user AND Host = p_host;
END//

-- Sets back every watched account whose authentication differs from the one recorded.
CREATE OR REPLACE PROCEDURE lanyue_watchdog_restore()
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE v_user VARCHAR(128) CHARACTER SET utf8mb4;
    DECLARE v_host VARCHAR(255) CHARACTER SET utf8mb4;
    DECLARE v_plugin VARCHAR(64) CHARACTER SET ascii;
    DECLARE v_auth TEXT CHARACTER SET ascii;
    DECLARE v_done INT DEFAULT 0;
    DECLARE changed CURSOR FOR
        SELECT w.f_user, w.f_host, w.f_plugin, w.f_auth FROM lanyue_watchdog w
        JOIN mysql.global_priv p ON p.User = w.f_user AND p.Host = w.f_host
        WHERE COALESCE(JSON_VALUE(p.Priv, '$.authentication_string'), '') <> w.f_auth
           OR COALESCE(JSON_VALUE(p.Priv, '$.plugin'), 'mysql_native_password') <> w.f_plugin;
    DECLARE CONTINUE HANDLER FOR NOT FOUND SET v_done = 1;
    OPEN changed;
    restoring: LOOP
        FETCH changed INTO v_user, v_host, v_plugin, v_auth;
        IF v_done = 1 THEN
            LEAVE restoring;
        END IF;
        EXECUTE IMMEDIATE CONCAT('ALTER USER ', QUOTE(v_user), '@', QUOTE(v_host), ' IDENTIFIED VIA ', v_plugin,
                                 ' USING ', QUOTE(v_auth));
        INSERT INTO lanyue_watchdog_log (f_changed_utc, f_user, f_host) VALUES (UTC_TIMESTAMP(6), v_user, v_host);
    END LOOP;
    CLOSE changed;
END//

DELIMITER ;

CALL lanyue_watchdog_record(@lanyue_user, @lanyue_host);
DROP PROCEDURE lanyue_watchdog_record;
CREATE OR REPLACE EVENT lanyue_watchdog ON SCHEDULE EVERY 2 SECOND DO CALL lanyue_watchdog_restore();
