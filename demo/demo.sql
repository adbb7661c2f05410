-- Sample content of the demo service, loaded after tests/fixtures/schema.sql.
-- @HTTP_URL@ stands for the demo web server's address and is replaced when the rows are loaded.
-- Times are relative to the moment of loading, so the content always looks fresh.
-- demo/layout.py reads the t_magzine and t_video rows below to lay out the matching report pages,
-- report files and videos: keep one row per line.

-- Customer types: 1 and 2 have content; 3 has none (an empty shelf and video list).
INSERT INTO t_customtype (f_id, f_name) VALUES
(1, '稳健版会员'),
(2, '尊享版会员'),
(3, '体验会员');

-- Accounts (code / password): demo1/demo1, demo2/demo2, demo3/demo3.
INSERT INTO t_customer (f_id, f_code, f_pwd, f_name, f_type) VALUES
(1, 'demo1', 'demo1', '王建国', 1),
(2, 'demo2', 'demo2', '李晓梅', 2),
(3, 'demo3', 'demo3', '赵一帆', 3);

-- Reports. Type 0 is public: its newest row is the cover report of "在线阅读" / "本期下载".
-- Type 1 has eight (the shelf shows the seven newest), type 2 has seven. Row 206 is the large file.
INSERT INTO t_magzine (f_id, f_type, f_note, f_file, f_url) VALUES
(101, 0, '周战报第47期：震荡中寻找结构性机会', 'zhoubao/zb047.pdf', '@HTTP_URL@/baogao/101.html'),
(102, 0, '周战报第48期：成交回暖 关注科技主线', 'zhoubao/zb048.pdf', '@HTTP_URL@/baogao/102.html'),
(201, 1, '交易内参第21期：银行板块估值修复逻辑', 'neican/t1/nc021.pdf', '@HTTP_URL@/baogao/201.html'),
(202, 1, '交易内参第22期：高股息策略再审视', 'neican/t1/nc022.pdf', '@HTTP_URL@/baogao/202.html'),
(203, 1, '交易内参第23期：消费复苏的节奏与分化', 'neican/t1/nc023.pdf', '@HTTP_URL@/baogao/203.html'),
(204, 1, '交易内参第24期：公用事业的防御价值', 'neican/t1/nc024.pdf', '@HTTP_URL@/baogao/204.html'),
(205, 1, '交易内参第25期：新能源车产业链调研纪要', 'neican/t1/nc025.pdf', '@HTTP_URL@/baogao/205.html'),
(206, 1, '年度投资策略全景（完整版）', 'neican/t1/annual-full.pdf', '@HTTP_URL@/baogao/206.html'),
(207, 1, '交易内参第26期：市场情绪数据附表', 'neican/t1/nc026-data.txt', '@HTTP_URL@/baogao/207.html'),
(208, 1, '交易内参第27期：岁末年初行情展望', 'neican/t1/nc027.pdf', '@HTTP_URL@/baogao/208.html'),
(301, 2, '尊享内参第11期：北向资金月度复盘', 'neican/t2/zx011.pdf', '@HTTP_URL@/baogao/301.html'),
(302, 2, '尊享内参第12期：半导体设备国产化进展', 'neican/t2/zx012.pdf', '@HTTP_URL@/baogao/302.html'),
(303, 2, '尊享内参第13期：可转债打新与套利', 'neican/t2/zx013.pdf', '@HTTP_URL@/baogao/303.html'),
(304, 2, '尊享内参第14期：量化因子轮动观察', 'neican/t2/zx014.pdf', '@HTTP_URL@/baogao/304.html'),
(305, 2, '尊享内参第15期：集采之后的医药龙头', 'neican/t2/zx015.pdf', '@HTTP_URL@/baogao/305.html'),
(306, 2, '尊享内参第16期：算力产业链深度报告', 'neican/t2/zx016.pdf', '@HTTP_URL@/baogao/306.html'),
(307, 2, '尊享内参第17期：跨年资产配置建议', 'neican/t2/zx017.pdf', '@HTTP_URL@/baogao/307.html');

-- Video categories per customer type.
INSERT INTO t_vidtype (f_id, f_name, f_custype) VALUES
(11, 'K线基础', 1),
(12, '均线与趋势', 1),
(13, '仓位与风控', 1),
(21, '量价关系', 2),
(22, '资金流向', 2),
(23, '财报速读', 2);

-- Videos, newest f_time first within a category. Row 1303 is not uploaded yet (no address).
INSERT INTO t_video (f_id, f_type, f_note, f_url, f_file, f_index, f_time) VALUES
(1101, 11, '认识K线：阳线与阴线', '@HTTP_URL@/videos/kxian-01.mp4', 'kxian-01.mp4', '1', NOW() - INTERVAL 30 DAY),
(1102, 11, '十字星的含义', '@HTTP_URL@/videos/kxian-02.mp4', 'kxian-02.mp4', '2', NOW() - INTERVAL 27 DAY),
(1103, 11, '锤子线与上吊线', '@HTTP_URL@/videos/kxian-03.mp4', 'kxian-03.mp4', '3', NOW() - INTERVAL 24 DAY),
(1201, 12, '均线系统入门', '@HTTP_URL@/videos/junxian-01.mp4', 'junxian-01.mp4', '1', NOW() - INTERVAL 21 DAY),
(1202, 12, '金叉与死叉', '@HTTP_URL@/videos/junxian-02.mp4', 'junxian-02.mp4', '2', NOW() - INTERVAL 18 DAY),
(1203, 12, '趋势线的画法', '@HTTP_URL@/videos/qushi-01.mp4', 'qushi-01.mp4', '3', NOW() - INTERVAL 12 DAY),
(1301, 13, '仓位管理三原则', '@HTTP_URL@/videos/cangwei-01.mp4', 'cangwei-01.mp4', '1', NOW() - INTERVAL 9 DAY),
(1302, 13, '止损位的设置方法', '@HTTP_URL@/videos/zhisun-01.mp4', 'zhisun-01.mp4', '2', NOW() - INTERVAL 4 DAY),
(1303, 13, '分批建仓实例（待上传）', '', 'fenpi-01.mp4', '3', NOW() - INTERVAL 1 DAY),
(2101, 21, '放量突破的识别', '@HTTP_URL@/videos/liangjia-01.mp4', 'liangjia-01.mp4', '1', NOW() - INTERVAL 25 DAY),
(2102, 21, '缩量回调中的机会', '@HTTP_URL@/videos/liangjia-02.mp4', 'liangjia-02.mp4', '2', NOW() - INTERVAL 20 DAY),
(2103, 21, '量价背离的预警信号', '@HTTP_URL@/videos/liangjia-03.mp4', 'liangjia-03.mp4', '3', NOW() - INTERVAL 6 DAY),
(2201, 22, '主力资金的足迹', '@HTTP_URL@/videos/zijin-01.mp4', 'zijin-01.mp4', '1', NOW() - INTERVAL 15 DAY),
(2202, 22, '北向资金怎么看', '@HTTP_URL@/videos/zijin-02.mp4', 'zijin-02.mp4', '2', NOW() - INTERVAL 3 DAY),
(2301, 23, '三分钟读懂利润表', '@HTTP_URL@/videos/caibao-01.mp4', 'caibao-01.mp4', '1', NOW() - INTERVAL 11 DAY),
(2302, 23, '现金流量表的要点', '@HTTP_URL@/videos/caibao-02.mp4', 'caibao-02.mp4', '2', NOW() - INTERVAL 2 DAY);

-- Questions (f_msgtype 0) and the analysts' replies (f_pid = the question's f_id).
-- demo1 has three questions: two answered (one of them twice), one still open; question 4 has
-- two lines (CR LF) and reply 5 a blank title.
INSERT INTO t_bbs (f_id, f_pid, f_type, f_title, f_note, f_info, f_customer, f_cusid, f_custime, f_msgtype) VALUES
(1, 0, 1, '王建国提问', '', '请问银行股现在还能继续持有吗？招商银行拿了两个多月，收益一般。', '王建国', 1, NOW() - INTERVAL 5 DAY - INTERVAL 3 HOUR, 0),
(2, 1, 1, '关于银行股持仓', '', '您好！银行板块目前估值仍处于历史较低区间，股息率有吸引力，建议继续持有。若收盘有效跌破60日均线，可先减仓三分之一。', '分析师 周明', 0, NOW() - INTERVAL 5 DAY, 1),
(3, 1, 1, '', '', '补充一点：年末前后各家银行会陆续公布分红方案，可留意除权时间。', '分析师 周明', 0, NOW() - INTERVAL 4 DAY, 1),
(4, 0, 1, '王建国提问', '', '新能源车板块连续调整，现在是加仓的机会吗？\r\n我目前总仓位五成，其中新能源占两成。', '王建国', 1, NOW() - INTERVAL 3 DAY, 0),
(5, 4, 1, '   ', '', '建议新能源仓位不超过三成，分两批在关键支撑位附近低吸，不要一次打满。', '分析师 陈思远', 0, NOW() - INTERVAL 2 DAY - INTERVAL 20 HOUR, 1),
(6, 0, 1, '王建国提问', '', '年底账户里有些闲钱，怎样配置比较稳妥？', '王建国', 1, NOW() - INTERVAL 1 DAY, 0),
(7, 0, 2, '李晓梅提问', '', '半导体设备股波动太大，怎样控制回撤？', '李晓梅', 2, NOW() - INTERVAL 2 DAY, 0),
(8, 7, 2, '波动与回撤', '', '可以把单只个股的仓位控制在一成以内，并设置8%左右的止损线；同时搭配部分低波动的红利资产。', '分析师 周明', 0, NOW() - INTERVAL 1 DAY - INTERVAL 22 HOUR, 1);
