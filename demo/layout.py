#!/usr/bin/env python3
"""Lays out the demo service's web root and FTP root from demo/: the static pages of demo/www
(with @HTTP_URL@ and @TODAY@ filled in, pages that declare gb2312 stored in GBK), one report page
per t_magzine row of demo/demo.sql at its f_url, one report file per row at its f_file on the FTP
root (small PDFs and a text file, one large PDF of --large-mb megabytes to watch and stop a
download), and the videos of the t_video rows when a sample video is given.

Standard library only: the demo runs on a machine with nothing but scripts/deps installed."""
import argparse
import datetime
import html
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MARKER = ".lanyue-demo"  # marks a folder this script laid out and may empty again
LARGE_FILE = "neican/t1/annual-full.pdf"

TYPE_NAMES = {0: "公开", 1: "稳健版会员", 2: "尊享版会员"}

# Summary and key points of each report (by f_id); the title comes from demo.sql.
REPORTS = {
    101: ("本周指数在年线附近反复震荡，量能维持在中等水平，结构性行情特征明显。",
          ["红利资产回撤有限，继续发挥压舱石作用", "科技板块分化加剧，优选有业绩支撑的细分龙头", "控制总仓位在五成左右，等待方向选择"]),
    102: ("本周成交额重回万亿元上方，科技主线领涨，资金风险偏好有所回升。",
          ["算力与半导体设备景气度持续验证", "高股息板块短期调整，中期配置价值不变", "下周关注制造业PMI与年末流动性"]),
    201: ("银行板块市净率处于历史低位，资产质量预期改善叠加高股息，估值修复具备基础。",
          ["净息差降幅收窄，盈利预期趋稳", "不良率总体平稳，拨备覆盖充足", "优选零售业务强、分红稳定的股份行"]),
    202: ("在利率下行的环境中，高股息资产的相对吸引力提升，但需警惕分红不可持续的“价值陷阱”。",
          ["关注自由现金流对分红的覆盖程度", "行业分散，避免单一周期行业集中", "股息率与估值分位结合筛选"]),
    203: ("消费复苏呈现“服务强于商品、大众强于高端”的分化格局，节奏上仍需耐心。",
          ["出行、餐饮等服务消费恢复较快", "白酒行业进入去库存阶段，关注批价企稳", "家电受益以旧换新政策，龙头确定性较高"]),
    204: ("电力、燃气、水务等公用事业现金流稳定，在市场震荡期防御价值凸显。",
          ["电价机制改革改善盈利稳定性", "水电资产兼具成长与分红", "作为组合底仓，配置比例建议两成以内"]),
    205: ("调研显示新能源车终端需求保持增长，但产业链价格竞争仍在持续。",
          ["整车价格战延续，关注头部企业的成本优势", "电池环节产能出清进行中", "智能驾驶零部件渗透率快速提升"]),
    206: ("全年策略：宏观温和复苏、流动性合理充裕，A股有望呈现震荡向上的格局。本报告为完整版，含全部图表与数据附录。",
          ["资产配置：高股息打底，科技成长进攻", "行业主线：算力、半导体设备、红利资产、消费复苏", "风险提示：海外利率波动与地缘政治风险"]),
    207: ("本期附表汇总近二十个交易日的涨跌家数比、成交额、融资余额与新高新低个股数。",
          ["市场宽度指标自低位回升", "融资余额连续三周增加", "情绪指标尚未进入过热区间"]),
    208: ("岁末年初是政策与资金面的密集窗口期，历史上春季行情出现的概率较高。",
          ["关注年初信贷投放与政策定调", "春季行情中成长风格胜率较高", "建议逐步提升仓位至六成左右"]),
    301: ("本月北向资金累计净流入，主要加仓电子与银行板块，减持食品饮料。",
          ["外资偏好高ROE与高股息标的", "电子板块获增持规模居首", "成交占比回升，定价影响力增强"]),
    302: ("半导体设备国产化率持续提升，刻蚀、薄膜沉积环节突破显著。",
          ["订单能见度延续至明年", "研发投入高，短期利润率承压", "优选平台型设备公司"]),
    303: ("可转债打新中签率回升，上市首日破发概率较低，适合稳健投资者参与。",
          ["转股溢价率低的个券具备套利空间", "关注下修条款带来的博弈机会", "单只转债仓位控制在5%以内"]),
    304: ("近期价值因子表现占优，小市值因子回撤，动量因子波动加大。",
          ["因子拥挤度处于中性水平", "低波动红利因子持续有效", "建议多因子均衡配置"]),
    305: ("集采常态化之后，医药行业龙头凭借创新管线与国际化能力重回成长轨道。",
          ["创新药出海交易金额创新高", "医疗器械国产替代空间广阔", "关注估值已充分消化集采影响的标的"]),
    306: ("人工智能带动算力需求高速增长，服务器、光模块、液冷等环节景气度高。",
          ["光模块800G产品放量", "国产算力芯片生态逐步完善", "警惕估值过快透支未来增长"]),
    307: ("跨年配置建议股债均衡：权益资产以红利与科技为两翼，固收资产以中短久期为主。",
          ["权益仓位建议五至六成", "保留一成现金应对波动", "黄金可作为组合的尾部风险对冲"]),
}


def rows_of(sql, table):
    """The value tuples of the INSERT INTO <table> statement, one per line, as lists of strings."""
    m = re.search(r"INSERT INTO %s\b.*?VALUES\s*(.*?);\s*$" % table, sql, re.S | re.M)
    if not m:
        sys.exit("layout: no rows of %s in demo.sql" % table)
    rows = []
    for line in m.group(1).splitlines():
        line = line.strip().rstrip(",;")
        if not line.startswith("("):
            continue
        rows.append([v.strip() for v in re.findall(r"'(?:[^']|'')*'|[^,()]+", line[1:-1])])
    return [[v[1:-1].replace("''", "'") if v.startswith("'") else v for v in r] for r in rows]


def prepare(folder):
    """Empties a folder laid out before (never a foreign one) and marks it as ours."""
    os.makedirs(folder, exist_ok=True)
    entries = [e for e in os.listdir(folder) if e != MARKER]
    if entries and not os.path.exists(os.path.join(folder, MARKER)):
        sys.exit("layout: %s holds files this script did not lay out; refusing to empty it" % folder)
    for e in entries:
        p = os.path.join(folder, e)
        shutil.rmtree(p) if os.path.isdir(p) and not os.path.islink(p) else os.remove(p)
    open(os.path.join(folder, MARKER), "w").close()


def write_page(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    gb = re.search(r"charset=gb2312", text, re.I)
    with open(path, "wb") as f:
        f.write(text.encode("gbk") if gb else text.encode("utf-8"))


# ---- PDF ---------------------------------------------------------------------------------------
# One A4 page of text in the standard Chinese font STSong-Light (not embedded: every PDF reader
# supplies it), text given as UCS-2 through the predefined CMap UniGB-UCS2-H.

def _wrap(text, size, width):
    lines, line, used = [], "", 0.0
    for ch in text:
        w = size * (0.5 if ord(ch) < 128 else 1.0)
        if used + w > width and line:
            lines.append(line)
            line, used = "", 0.0
        line += ch
        used += w
    if line:
        lines.append(line)
    return lines


def pdf_bytes(title, subtitle, summary, points, padding=0):
    ops = []
    y = 780

    def text(s, size, x, rgb):
        nonlocal y
        hexs = "".join("%04X" % ord(c) for c in s if ord(c) < 0x10000)
        ops.append("%.3f %.3f %.3f rg BT /F1 %d Tf %d %d Td <%s> Tj ET" % (rgb + (size, x, y, hexs)))

    slate = (0.169, 0.208, 0.302)
    blue = (0.118, 0.298, 0.525)
    ops.append("0.118 0.298 0.525 rg 0 800 595 42 re f")
    y = 814
    text("澜岳投顾 研究部", 14, 60, (1.0, 1.0, 1.0))
    y = 760
    for line in _wrap(title, 20, 475):
        text(line, 20, 60, blue)
        y -= 28
    text(subtitle, 11, 60, (0.45, 0.5, 0.58))
    y -= 30
    text("摘要", 14, 60, blue)
    y -= 22
    for line in _wrap(summary, 12, 475):
        text(line, 12, 60, slate)
        y -= 19
    y -= 14
    text("要点", 14, 60, blue)
    y -= 22
    for i, p in enumerate(points, 1):
        for j, line in enumerate(_wrap("%d. %s" % (i, p), 12, 460)):
            text(line, 12, 60 if j == 0 else 74, slate)
            y -= 19
    y = 60
    text("风险提示：本报告仅供会员参考，不构成投资建议。未经许可，请勿转载。", 9, 60, (0.45, 0.5, 0.58))
    content = "\n".join(ops).encode("latin-1")

    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
        b"/Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H "
        b"/DescendantFonts [6 0 R] >>",
        b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light "
        b"/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> /FontDescriptor 7 0 R "
        b"/DW 1000 /W [1 95 500 814 939 500] >>",
        b"<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [-25 -254 1000 880] "
        b"/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>",
    ]
    if padding > 0:
        # The appendix of the full edition: bulk data that makes the file large.
        objects.append(b"<< /Length %d >>\nstream\n" % padding + bytes(padding) + b"\nendstream")
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


# ---- report pages ------------------------------------------------------------------------------

PAGE = """<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>{title} - 澜岳投顾</title>
<style>
body {{ margin: 0; font: 15px/1.9 "SimSun", "宋体", "WenQuanYi Zen Hei", sans-serif; color: #2B354D; background: #ECF3F6; }}
.head {{ background: #1E4C86; color: #fff; padding: 12px 28px; font-size: 18px; }}
.main {{ max-width: 820px; margin: 18px auto; background: #fff; border: 1px solid #C9D6E1; padding: 12px 32px 24px; }}
h1 {{ font-size: 22px; color: #1E4C86; margin: 8px 0 2px; }}
.meta {{ color: #7A8596; font-size: 13px; border-bottom: 1px solid #D5E0E8; padding-bottom: 8px; }}
h2 {{ font-size: 16px; padding-left: 8px; border-left: 4px solid #2F6DB5; margin-top: 18px; }}
.note {{ color: #7A8596; font-size: 12px; margin-top: 24px; border-top: 1px dashed #D5E0E8; padding-top: 8px; }}
</style>
</head>
<body>
<div class="head">澜岳投顾 · 研究报告</div>
<div class="main">
<h1>{title}</h1>
<div class="meta">{kind}　发布：{today}　澜岳投顾研究部</div>
<h2>摘要</h2>
<p>{summary}</p>
<h2>要点</h2>
<ol>
{points}
</ol>
<p>完整版报告（{file}）请在客户端中点击“下载”保存到本地阅读。</p>
<div class="note">风险提示：本报告仅供会员参考，不构成投资建议。股市有风险，投资需谨慎。</div>
</div>
</body>
</html>
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--www", required=True, help="web root to lay out")
    ap.add_argument("--ftp", required=True, help="FTP root to lay out")
    ap.add_argument("--http-url", required=True, help="address of the demo web server")
    ap.add_argument("--large-mb", type=int, default=30, help="size of the large report file")
    ap.add_argument("--video", help="a sample video copied to every video address (skipped when missing)")
    a = ap.parse_args()

    url = a.http_url.rstrip("/")
    today = datetime.date.today()
    today_text = "%d年%d月%d日" % (today.year, today.month, today.day)
    with open(os.path.join(HERE, "demo.sql"), encoding="utf-8") as f:
        sql = f.read()

    prepare(a.www)
    prepare(a.ftp)

    # Static pages and pictures.
    src = os.path.join(HERE, "www")
    for root, _, files in os.walk(src):
        for name in files:
            s = os.path.join(root, name)
            d = os.path.join(a.www, os.path.relpath(s, src))
            os.makedirs(os.path.dirname(d), exist_ok=True)
            if name.endswith(".html"):
                with open(s, encoding="utf-8") as f:
                    text = f.read()
                write_page(d, text.replace("@HTTP_URL@", url).replace("@TODAY@", today_text))
            else:
                shutil.copyfile(s, d)

    # Reports: a page at f_url, a file at f_file.
    large_done = False
    for f_id, f_type, note, f_file, f_url in rows_of(sql, "t_magzine"):
        f_id, f_type = int(f_id), int(f_type)
        summary, points = REPORTS.get(f_id, ("本期报告摘要请见附件。", ["详见附件"]))
        if f_url:
            if not f_url.startswith("@HTTP_URL@/"):
                sys.exit("layout: report %d: f_url must start with @HTTP_URL@/" % f_id)
            page = PAGE.format(title=html.escape(note), kind=TYPE_NAMES.get(f_type, "会员"), today=today_text,
                               summary=html.escape(summary), file=html.escape(os.path.basename(f_file)),
                               points="\n".join("<li>%s</li>" % html.escape(p) for p in points))
            write_page(os.path.join(a.www, f_url[len("@HTTP_URL@/"):]), page)
        if f_file:
            target = os.path.join(a.ftp, f_file)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            subtitle = "%s　%s" % (TYPE_NAMES.get(f_type, "会员"), today_text)
            if f_file.endswith(".pdf"):
                padding = a.large_mb * 1024 * 1024 if f_file == LARGE_FILE else 0
                large_done |= padding > 0
                with open(target, "wb") as f:
                    f.write(pdf_bytes(note, subtitle, summary, points, padding))
            else:
                body = [note, subtitle, "", summary, ""] + ["%d. %s" % (i, p) for i, p in enumerate(points, 1)]
                body += ["", "日期\t涨跌家数比\t成交额(亿元)\t融资余额(亿元)"]
                for d in range(20, 0, -1):
                    day = today - datetime.timedelta(days=d)
                    body.append("%s\t%.2f\t%d\t%d" % (day.isoformat(), 0.6 + (d * 37 % 17) / 10, 8200 + d * 131 % 2400,
                                                      15200 + (20 - d) * 23))
                with open(target, "w", encoding="utf-8-sig", newline="\r\n") as f:
                    f.write("\n".join(body) + "\n")
    if not large_done:
        sys.exit("layout: demo.sql has no report with f_file %s" % LARGE_FILE)

    # Videos: one copy of the sample under every name the rows use.
    copied = 0
    for row in rows_of(sql, "t_video"):
        f_url = row[3]
        if not f_url.startswith("@HTTP_URL@/"):
            continue  # a video without an address on this server
        if a.video and os.path.isfile(a.video):
            target = os.path.join(a.www, f_url[len("@HTTP_URL@/"):])
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(a.video, target)
            copied += 1
    print("layout: web root %s, FTP root %s, %d videos" % (a.www, a.ftp, copied), file=sys.stderr)


if __name__ == "__main__":
    main()
