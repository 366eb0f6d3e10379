#!/usr/bin/env python3
"""Makes the table truth corpus: real EMF and WMF files from other writers, each made
from a document whose table we write here, with NAME.truth.csv (the table's cells)
and NAME.notes (how the file was made) beside it.

Writers (Debian packages; scripts/setup-bench.sh installs them): LibreOffice Calc,
Writer, Impress and Draw (headless), Inkscape, gnuplot, fig2dev, pstoedit from
PostScript and from PDF, groff tbl (through pstoedit), and a Java program through
FreeHEP's EMF driver. A writer that is missing is skipped and reported. Where a writer
makes no WMF, LibreOffice Draw makes the twin from the writer's EMF (EMF import, WMF
export), so that every table is measured from both formats.

Besides the one table of every writer, pages of LibreOffice Writer, Calc and Draw that test
what a page holds beside a table: a ruled table with wrapped and centred cells, two
tables one under another with a title, notes and a rotated text between them, a sheet
with a rotated header cell, a Draw page with a ruled table and a rotated text box. Their truth holds the whole page, each line of it a row
(titles and notes too); a row "@row TEXT" is a text that must be a row of its own
wherever it lands (a rotated text, whose place among the rows is the writer's).

usage: make_table_corpus.py OUT_DIR [--large]
(--large adds a 2000-row Calc table, too large to keep in the repository: Draw's PDF
import writes one page a metafile, so each of its pages becomes a file of its own,
lo_calc_large2000_pNNN, whose truth is the table's rows that its page shows; and the
same table printed with its header row repeated on every page, lo_calc_large2000rep_pNNN.)
"""
import csv
import glob
import os
import shutil
import subprocess
import sys
import tempfile

TITLE = "Parts list"
NOTE = "Prices in EUR, without tax."
HEADER = ["Code", "Item", "Unit", "Qty", "Price"]
ROWS = [
    ["P-001", "Hex bolt M6", "pcs", "420", "62.36"],
    ["P-002", "Washer", "kg", "7", "1.50"],
    ["P-003", "Wood screw 4x40", "box", "35", "12.00"],
    ["P-004", "Wall plug", "pcs", "1200", "0.08"],
    ["P-005", "Cable tie 200 mm", "bag", "16", "3.95"],
    ["P-006", "Nut", "pcs", "980", "0.05"],
    ["P-007", "Hinge", "pair", "12", "7.80"],
]
NUMERIC = {3, 4}  # right-aligned columns
TABLE = [HEADER] + ROWS


WRAPPED = [
    ["P-001", "Hex bolt M6, zinc plated", "pcs", "420", "62.36"],
    ["P-002", "Washer", "kg", "7", "1.50"],
    ["P-003", "Wood screw 4x40 countersunk", "box of 200", "35", "12.00"],
    ["P-004", "Wall plug", "pcs", "1200", "0.08"],
    ["P-005", "Cable tie 200 mm black", "bag", "16", "3.95"],
    ["P-006", "Nut", "pcs", "980", "0.05"],
    ["P-007", "Hinge", "pair", "12", "7.80"],
]
SUPPLIERS = [
    ["Supplier", "City", "Phone"],
    ["Nordic Fasteners AS", "Oslo", "+47 22 00 11 22"],
    ["Alpen Schrauben AG", "Zurich", "+41 44 555 01 02"],
    ["Wisla Metal", "Krakow", "+48 12 345 67 89"],
]
OWN_ROW = "@row "  # a truth row of one text that must be a row of its own, anywhere


def large_table(rows):
    table = [["ID", "Name", "Amount", "City"]]
    cities = ["Oslo", "Zurich", "Krakow", "Sofia", "Lisbon"]
    for i in range(1, rows + 1):
        table.append([str(i), "Item %d" % (i * 7 % 1000), "%d.%02d" % (i * 37 % 9000, i % 100), cities[i % 5]])
    return table


def run(args, cwd, timeout=300):
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), (r.stderr or r.stdout).strip()[-400:]))
    return r


def have(program):
    return shutil.which(program) is not None


def write_truth(out, name, table, notes):
    with open(os.path.join(out, name + ".truth.csv"), "w", newline="", encoding="utf-8") as f:
        csv.writer(f).writerows(table)
    with open(os.path.join(out, name + ".notes"), "w", encoding="utf-8") as f:
        f.write(notes.strip() + "\n")


def soffice(args, cwd):
    # A profile of its own, so that a running office elsewhere is not disturbed.
    profile = "file://" + os.path.join(cwd, "profile")
    return run(["soffice", "-env:UserInstallation=" + profile, "--headless", *args], cwd, timeout=600)


def calc_pdf(work, table, name):
    path = os.path.join(work, name + ".csv")
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow([TITLE])
        w.writerow([])
        w.writerows(table)
        w.writerow([])
        w.writerow([NOTE])
    soffice(["--convert-to", "pdf", path], work)
    return os.path.join(work, name + ".pdf")


def writer_pdf(work):
    rows = "".join("<tr>%s</tr>" % "".join(
        ('<td align="right">%s</td>' if c in NUMERIC else "<td>%s</td>") % v for c, v in enumerate(r)) for r in ROWS)
    head = "".join("<th>%s</th>" % h for h in HEADER)
    html = ("<html><body><h1>%s</h1><table border=\"1\" cellpadding=\"4\"><tr>%s</tr>%s</table><p>%s</p>"
            "</body></html>" % (TITLE, head, rows, NOTE))
    path = os.path.join(work, "writer.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(html)
    # Opened from HTML, the document stays a web page, whose PDF Draw imports empty;
    # through DOCX it is an ordinary Writer text document.
    soffice(["--convert-to", "docx:MS Word 2007 XML", path], work)
    soffice(["--convert-to", "pdf:writer_pdf_Export", os.path.join(work, "writer.docx")], work)
    return os.path.join(work, "writer.pdf")


ODF_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
          'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3"')


def xml_text(v):
    return v.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def writer_page_pdf(work, name, parts):
    """A flat ODF text document of `parts`, printed to PDF by Writer. Parts are
    ("p", style, text) paragraphs (H heading, N note, P body), ("rot", text) a
    paragraph rotated 90 degrees, and ("t", widths_cm, rows, aligns) tables with
    0.5 pt borders on every cell, the first row centred."""
    para_style = '<style:style style:name="%s" style:family="paragraph">%s<style:text-properties ' \
        'style:font-name="Liberation Sans" fo:font-size="%s"%s/></style:style>'
    styles = [
        '<style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" '
        'fo:page-height="29.7cm" fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" '
        'fo:margin-right="2cm"/></style:page-layout>',
        para_style % ("P", "", "10pt", ""),
        para_style % ("PC", '<style:paragraph-properties fo:text-align="center"/>', "10pt", ""),
        para_style % ("PR", '<style:paragraph-properties fo:text-align="end"/>', "10pt", ""),
        para_style % ("H", '<style:paragraph-properties fo:margin-bottom="0.3cm"/>', "16pt", ' fo:font-weight="bold"'),
        para_style % ("N", '<style:paragraph-properties fo:margin-top="0.3cm" fo:margin-bottom="0.3cm"/>', "9pt",
                      ' fo:font-style="italic"'),
        '<style:style style:name="ROT" style:family="text"><style:text-properties style:text-rotation-angle="90" '
        'style:text-rotation-scale="line-height"/></style:style>',
        '<style:style style:name="C" style:family="table-cell"><style:table-cell-properties fo:padding="0.1cm" '
        'fo:border="0.5pt solid #000000"/></style:style>',
    ]
    body = []
    tables = 0
    for part in parts:
        if part[0] == "p":
            body.append('<text:p text:style-name="%s">%s</text:p>' % (part[1], xml_text(part[2])))
        elif part[0] == "rot":
            body.append('<text:p text:style-name="P"><text:span text:style-name="ROT">%s</text:span></text:p>'
                        % xml_text(part[1]))
        else:
            _, widths, rows, aligns = part
            tables += 1
            t = "T%d" % tables
            styles.append('<style:style style:name="%s" style:family="table"><style:table-properties '
                          'style:width="%.2fcm" table:align="left"/></style:style>' % (t, sum(widths)))
            x = ['<table:table table:name="%s" table:style-name="%s">' % (t, t)]
            for c, w in enumerate(widths):
                styles.append('<style:style style:name="%s.%d" style:family="table-column"><style:table-column-'
                              'properties style:column-width="%.2fcm"/></style:style>' % (t, c, w))
                x.append('<table:table-column table:style-name="%s.%d"/>' % (t, c))
            for r, row in enumerate(rows):
                x.append("<table:table-row>")
                for c, v in enumerate(row):
                    x.append('<table:table-cell table:style-name="C" office:value-type="string"><text:p '
                             'text:style-name="%s">%s</text:p></table:table-cell>'
                             % ("PC" if r == 0 else aligns[c], xml_text(v)))
                x.append("</table:table-row>")
            x.append("</table:table>")
            body.append("".join(x))
    doc = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s office:mimetype="application/'
           'vnd.oasis.opendocument.text"><office:font-face-decls><style:font-face style:name="Liberation Sans" '
           'svg:font-family="\'Liberation Sans\'"/></office:font-face-decls><office:automatic-styles>%s'
           '</office:automatic-styles><office:master-styles><style:master-page style:name="Standard" '
           'style:page-layout-name="pm1"/></office:master-styles><office:body><office:text>\n%s\n'
           '</office:text></office:body></office:document>\n' % (ODF_NS, "".join(styles), "\n".join(body)))
    path = os.path.join(work, name + ".fodt")
    with open(path, "w", encoding="utf-8") as f:
        f.write(doc)
    soffice(["--convert-to", "pdf:writer_pdf_Export", path], work)
    return os.path.join(work, name + ".pdf")


def calc_rotated_pdf(work, name):
    """A flat ODF sheet: a title, the table with a narrow first column whose header
    cell is rotated 90 degrees, a note; printed to PDF by Calc (with its page header
    and footer)."""
    def cell(v, style=None):
        st = ' table:style-name="%s"' % style if style else ""
        try:
            float(v)
            return '<table:table-cell%s office:value-type="float" office:value="%s"><text:p>%s</text:p>' \
                '</table:table-cell>' % (st, v, v)
        except ValueError:
            return '<table:table-cell%s office:value-type="string"><text:p>%s</text:p></table:table-cell>' \
                % (st, xml_text(v))
    empty = "<table:table-row><table:table-cell/></table:table-row>"
    rows = ["<table:table-row>%s</table:table-row>" % cell(TITLE, "title"), empty,
            "<table:table-row>%s%s</table:table-row>" % (cell("Checked", "rot"), "".join(cell(h, "head") for h in HEADER))]
    for i, r in enumerate(ROWS):
        rows.append("<table:table-row>%s%s</table:table-row>" % (cell(CHECKED[i]), "".join(cell(v) for v in r)))
    rows += [empty, "<table:table-row>%s</table:table-row>" % cell(NOTE)]
    column = '<style:style style:name="%s" style:family="table-column"><style:table-column-properties ' \
        'style:column-width="%s"/></style:style>'
    doc = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s office:mimetype="application/'
           'vnd.oasis.opendocument.spreadsheet"><office:automatic-styles>%s%s%s'
           '<style:style style:name="rot" style:family="table-cell"><style:table-cell-properties '
           'style:rotation-angle="90"/><style:text-properties fo:font-weight="bold"/></style:style>'
           '<style:style style:name="head" style:family="table-cell"><style:text-properties fo:font-weight="bold"/>'
           '</style:style><style:style style:name="title" style:family="table-cell"><style:text-properties '
           'fo:font-size="14pt" fo:font-weight="bold"/></style:style></office:automatic-styles><office:body>'
           '<office:spreadsheet><table:table table:name="Parts"><table:table-column table:style-name="coA"/>'
           '<table:table-column table:style-name="co"/><table:table-column table:style-name="coI"/>'
           '<table:table-column table:style-name="co" table:number-columns-repeated="3"/>\n%s\n</table:table>'
           '</office:spreadsheet></office:body></office:document>\n'
           % (ODF_NS, column % ("coA", "1.0cm"), column % ("co", "2.2cm"), column % ("coI", "3.6cm"),
              "\n".join(rows)))
    path = os.path.join(work, name + ".fods")
    with open(path, "w", encoding="utf-8") as f:
        f.write(doc)
    soffice(["--convert-to", "pdf", path], work)
    return os.path.join(work, name + ".pdf")


CHECKED = ["no", "yes", "yes", "no", "yes", "yes", "no"]


def draw_page(work, name):
    """A flat ODF drawing: a title text box, a Draw table with 0.5 pt borders on every
    cell (numbers right-aligned), a note, and a text box rotated 90 degrees beside the
    table; Draw writes EMF and WMF itself (no PDF in between)."""
    widths = [2.0, 4.0, 1.8, 1.8, 2.0]
    rows = []
    for r, row in enumerate(TABLE):
        rows.append('<table:table-row table:style-name="ro">' + "".join(
            '<table:table-cell table:style-name="ce"><text:p text:style-name="%s">%s</text:p></table:table-cell>'
            % ("PR" if c in NUMERIC and r > 0 else "PL", xml_text(v)) for c, v in enumerate(row)) + "</table:table-row>")
    columns = "".join('<table:table-column table:style-name="co%d"/>' % i for i in range(len(widths)))
    column_styles = "".join('<style:style style:name="co%d" style:family="table-column"><style:table-column-'
                            'properties style:column-width="%.1fcm"/></style:style>' % (i, w) for i, w in enumerate(widths))
    paragraph = '<style:style style:name="%s" style:family="paragraph">%s<style:text-properties fo:font-size="%s"%s/>' \
        '</style:style>'
    box = '<draw:frame draw:style-name="gr" svg:width="%s" svg:height="%s" %s><draw:text-box><text:p ' \
        'text:style-name="%s">%s</text:p></draw:text-box></draw:frame>'
    doc = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s '
           'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
           'office:mimetype="application/vnd.oasis.opendocument.graphics"><office:automatic-styles>'
           '<style:page-layout style:name="pm"><style:page-layout-properties fo:page-width="21cm" '
           'fo:page-height="15cm" fo:margin-top="0cm" fo:margin-bottom="0cm" fo:margin-left="0cm" '
           'fo:margin-right="0cm"/></style:page-layout><style:style style:name="dp" style:family="drawing-page"/>'
           '<style:style style:name="gr" style:family="graphic"><style:graphic-properties draw:stroke="none" '
           'draw:fill="none" draw:auto-grow-height="true" fo:min-height="0.5cm"/></style:style>'
           '<style:style style:name="ce" style:family="table-cell"><style:graphic-properties draw:fill="none"/>'
           '<style:table-cell-properties fo:border="0.5pt solid #000000" fo:padding="0.1cm"/><style:text-properties '
           'fo:font-size="11pt" style:font-name="Liberation Sans"/></style:style><style:style style:name="ro" '
           'style:family="table-row"><style:table-row-properties style:row-height="0.6cm"/></style:style>%s%s%s%s%s'
           '</office:automatic-styles><office:master-styles><style:master-page style:name="Default" '
           'style:page-layout-name="pm" draw:style-name="dp"/></office:master-styles><office:body><office:drawing>'
           '<draw:page draw:name="page1" draw:master-page-name="Default">%s<draw:frame svg:width="11.6cm" '
           'svg:height="4.8cm" svg:x="2cm" svg:y="2.5cm"><table:table>%s%s</table:table></draw:frame>%s%s'
           '</draw:page></office:drawing></office:body></office:document>\n'
           % (ODF_NS, column_styles, paragraph % ("PL", "", "11pt", ""),
              paragraph % ("PR", '<style:paragraph-properties fo:text-align="end"/>', "11pt", ""),
              paragraph % ("PH", "", "18pt", ' fo:font-weight="bold"'),
              paragraph % ("PN", "", "10pt", ' fo:font-style="italic"'),
              box % ("12cm", "1cm", 'svg:x="2cm" svg:y="1cm"', "PH", xml_text(TITLE)), columns, "".join(rows),
              box % ("12cm", "0.8cm", 'svg:x="2cm" svg:y="8cm"', "PN", xml_text(NOTE)),
              box % ("4cm", "0.8cm", 'draw:transform="rotate (1.5707963267949) translate (15cm 7cm)"', "PL",
                     "Checked")))
    path = os.path.join(work, name + ".fodg")
    with open(path, "w", encoding="utf-8") as f:
        f.write(doc)
    return path


def wmf_twin(work, out, name):
    """The WMF twin of a writer's EMF, where the writer makes none: LibreOffice Draw
    imports the EMF and exports it as WMF."""
    emf = os.path.join(out, name + ".emf")
    twin = os.path.join(work, "twins")
    soffice(["--convert-to", "wmf", "--outdir", twin, emf], work)
    shutil.copy(os.path.join(twin, name + ".wmf"), os.path.join(out, name + ".wmf"))


def pdf_to_metafiles(work, pdf, stem, application, kinds=("emf", "wmf")):
    made = []
    for kind in kinds:
        soffice(["--infilter=%s_pdf_import" % application, "--convert-to", kind, "--outdir",
                 os.path.join(work, stem), pdf], work)
        made.append(os.path.join(work, stem, os.path.basename(pdf)[:-4] + "." + kind))
    return made


def svg_table(path, table, column_x, row_pitch=28, top=80):
    lines = ['<svg xmlns="http://www.w3.org/2000/svg" width="800" height="%d">' % (top + row_pitch * (len(table) + 3))]
    lines.append('<text x="40" y="40" font-family="Liberation Sans" font-size="20">%s</text>' % TITLE)
    for r, row in enumerate(table):
        for c, v in enumerate(row):
            anchor = "end" if c in NUMERIC and r > 0 else "start"
            x = column_x[c] + (70 if anchor == "end" else 0)
            v = v.replace("&", "&amp;").replace("<", "&lt;")
            lines.append('<text x="%d" y="%d" font-family="Liberation Sans" font-size="14" text-anchor="%s">%s</text>'
                         % (x, top + row_pitch * r, anchor, v))
    lines.append('<text x="40" y="%d" font-family="Liberation Sans" font-size="12">%s</text>'
                 % (top + row_pitch * (len(table) + 1), NOTE))
    lines.append("</svg>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def make_gnuplot(work, out):
    script = ["set terminal emf size 1000,700 font 'Arial,12'", "set output 'gnuplot_labels.emf'",
              "unset border", "unset tics", "unset key", "set xrange [0:1000]", "set yrange [0:700]",
              "set label 'Parts list' at 40,660 left font 'Arial,16'"]
    x = [40, 160, 380, 540, 680]
    for r, row in enumerate(TABLE):
        y = 600 - 32 * r
        for c, v in enumerate(row):
            if c in NUMERIC:
                script.append("set label '%s' at %d,%d right" % (v, x[c] + 70, y))
            else:
                script.append("set label '%s' at %d,%d left" % (v, x[c], y))
    script.append("set label '%s' at 40,%d left" % (NOTE, 600 - 32 * (len(TABLE) + 1)))
    script.append("plot NaN")
    with open(os.path.join(work, "labels.gp"), "w") as f:
        f.write("\n".join(script) + "\n")
    run(["gnuplot", "labels.gp"], work)
    shutil.copy(os.path.join(work, "gnuplot_labels.emf"), out)
    return ["gnuplot_labels"]


def fig_text(x, y, text, just=0, size=12):
    # Fig format 3.2, object 4 (text): sub_type (0 left, 2 right), colour, depth, pen,
    # font (0 Times-Roman... 16 Helvetica with font_flags 4), size, angle, flags,
    # height, length, x, y, string terminated by \001.
    return "4 %d 0 50 -1 16 %d 0.0000 4 165 600 %d %d %s\\001" % (just, size, x, y, text)


def make_fig(work, out):
    lines = ["#FIG 3.2", "Landscape", "Center", "Metric", "A4", "100.00", "Single", "-2", "1200 2",
             fig_text(600, 600, TITLE, size=16)]
    x = [600, 2200, 5000, 7000, 8800]
    for r, row in enumerate(TABLE):
        y = 1200 + 330 * r
        for c, v in enumerate(row):
            if c in NUMERIC:
                lines.append(fig_text(x[c] + 900, y, v, just=2))
            else:
                lines.append(fig_text(x[c], y, v))
    lines.append(fig_text(600, 1200 + 330 * (len(TABLE) + 1), NOTE, size=10))
    path = os.path.join(work, "parts.fig")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    run(["fig2dev", "-L", "emf", path, os.path.join(out, "fig2dev_parts.emf")], work)
    return ["fig2dev_parts"]


def make_groff(work, out):
    rows = "\n".join("\t".join(r) for r in ROWS)
    doc = (".ps 11\n.vs 14\n.ce\n\\fB%s\\fP\n.sp\n.TS\ncenter tab(\t);\nl l l r r.\n%s\n%s\n.TE\n.sp\n%s\n"
           % (TITLE, "\t".join(HEADER), rows, NOTE))
    with open(os.path.join(work, "parts.tr"), "w") as f:
        f.write(doc)
    ps = run(["groff", "-t", "-Tps", "parts.tr"], work).stdout
    with open(os.path.join(work, "groff.ps"), "w") as f:
        f.write(ps)
    pstoedit(work, "groff.ps", os.path.join(out, "groff_tbl"))
    return ["groff_tbl"]


def pstoedit(work, source, stem):
    """EMF, and WMF where this pstoedit has the driver (Debian's has EMF only)."""
    run(["pstoedit", "-f", "emf", source, stem + ".emf"], work)
    try:
        run(["pstoedit", "-f", "wmf", source, stem + ".wmf"], work)
    except RuntimeError:
        pass


def make_pstoedit_pdf(work, out):
    # Debian's pstoedit cannot read PDF through its Ghostscript (every text lands at
    # one point), and a PDF with subset fonts (LibreOffice's) carries glyph numbers:
    # a PDF of standard fonts (ps2pdf of our PostScript) goes through pdftops.
    make_pstoedit_ps(work, None)
    run(["ps2pdf", "parts.ps", "parts.pdf"], work)
    run(["pdftops", "parts.pdf", "from_pdf.ps"], work)
    pstoedit(work, "from_pdf.ps", os.path.join(out, "pstoedit_pdf"))
    return ["pstoedit_pdf"]


def make_pstoedit_ps(work, out):
    # A PostScript table of our own: one show per cell, numbers right-aligned with
    # stringwidth, as a hand-written or program-made PostScript report does.
    ps = ["%!PS-Adobe-3.0", "/Helvetica findfont 11 scalefont setfont",
          "/rshow { dup stringwidth pop neg 0 rmoveto show } def",
          "/Helvetica-Bold findfont 14 scalefont setfont 60 760 moveto (%s) show" % TITLE,
          "/Helvetica findfont 11 scalefont setfont"]
    x = [60, 130, 260, 330, 400]
    for r, row in enumerate(TABLE):
        y = 720 - 16 * r
        for c, v in enumerate(row):
            if c in NUMERIC:
                ps.append("%d %d moveto (%s) rshow" % (x[c] + 50, y, v))
            else:
                ps.append("%d %d moveto (%s) show" % (x[c], y, v))
    ps.append("60 %d moveto (%s) show" % (720 - 16 * (len(TABLE) + 1), NOTE.replace("(", "\\(").replace(")", "\\)")))
    ps.append("showpage")
    with open(os.path.join(work, "parts.ps"), "w") as f:
        f.write("\n".join(ps) + "\n")
    if out is None:
        return []
    pstoedit(work, "parts.ps", os.path.join(out, "pstoedit_ps"))
    return ["pstoedit_ps"]


JAVA = r"""
import java.awt.*;
import java.io.*;
import org.freehep.graphicsio.emf.EMFGraphics2D;

public class Parts {
    public static void main(String[] args) throws Exception {
        String[][] table = %TABLE%;
        EMFGraphics2D g = new EMFGraphics2D(new File(args[0]), new Dimension(700, 400));
        g.startExport();
        g.setColor(Color.BLACK);
        g.setFont(new Font("SansSerif", Font.BOLD, 16));
        g.drawString("%TITLE%", 30, 30);
        g.setFont(new Font("SansSerif", Font.PLAIN, 12));
        int[] x = { 30, 110, 260, 330, 420 };
        FontMetrics m = g.getFontMetrics();
        for (int r = 0; r < table.length; r++) {
            int y = 70 + 18 * r;
            for (int c = 0; c < table[r].length; c++) {
                String v = table[r][c];
                if (c >= 3)
                    g.drawString(v, x[c] + 60 - m.stringWidth(v), y);
                else
                    g.drawString(v, x[c], y);
            }
        }
        g.drawString("%NOTE%", 30, 70 + 18 * (table.length + 1));
        g.endExport();
    }
}
"""


def make_java(work, out):
    jars = ["freehep-graphicsio-emf", "freehep-graphicsio", "freehep-graphics2d", "freehep-graphicsbase",
            "freehep-io", "freehep-util"]
    classpath = []
    for j in jars:
        found = glob.glob("/usr/share/java/%s.jar" % j)
        if not found:
            raise RuntimeError("missing /usr/share/java/%s.jar" % j)
        classpath.append(found[0])
    table = "{" + ",".join("{" + ",".join('"%s"' % v for v in r) + "}" for r in TABLE) + "}"
    source = JAVA.replace("%TABLE%", table).replace("%TITLE%", TITLE).replace("%NOTE%", NOTE)
    with open(os.path.join(work, "Parts.java"), "w") as f:
        f.write(source)
    cp = ":".join(classpath + [work])
    run(["javac", "-cp", cp, "Parts.java"], work)
    # The EMF driver asks the toolkit for the screen size, which a headless JVM refuses.
    run(["xvfb-run", "-a", "java", "-cp", cp, "Parts", os.path.join(out, "java_freehep.emf")], work)
    return ["java_freehep"]


def main():
    out = os.path.abspath(sys.argv[1])
    large = "--large" in sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    made, skipped = [], []
    with tempfile.TemporaryDirectory() as work:
        def attempt(label, fn):
            try:
                for name in fn():
                    made.append(name)
            except Exception as e:  # a writer missing or failing is reported, not fatal
                skipped.append("%s: %s" % (label, e))

        def lo_calc():
            pdf = calc_pdf(work, TABLE, "calc")
            names = []
            for src, stem in zip(pdf_to_metafiles(work, pdf, "calc_draw", "draw"), ("emf", "wmf")):
                shutil.copy(src, os.path.join(out, "lo_calc_parts." + stem))
            names.append("lo_calc_parts")
            write_truth(out, "lo_calc_parts", calc_display(TABLE), NOTES["lo_calc_parts"])
            if large:
                big = large_table(2000)
                names += large_pages(work, out, big, calc_pdf(work, big, "calc_large"), "lo_calc_large2000")
                names += large_pages(work, out, big, calc_repeated_pdf(work, big, "calc_large_rep"),
                                     "lo_calc_large2000rep", repeated=True)
            return names

        def lo_impress():
            svg = os.path.join(work, "impress.svg")
            svg_table(svg, TABLE, [60, 150, 330, 440, 540], row_pitch=32)
            for kind in ("emf", "wmf"):
                soffice(["--infilter=impress_svg_Import", "--convert-to", "%s:impress_%s_Export" % (kind, kind), svg],
                        work)
                shutil.copy(os.path.join(work, "impress." + kind), os.path.join(out, "lo_impress_parts." + kind))
            return ["lo_impress_parts"]

        def lo_writer():
            pdf = writer_pdf(work)
            for src, stem in zip(pdf_to_metafiles(work, pdf, "writer_draw", "draw"), ("emf", "wmf")):
                shutil.copy(src, os.path.join(out, "lo_writer_parts." + stem))
            return ["lo_writer_parts"]

        def lo_draw():
            svg = os.path.join(work, "draw.svg")
            svg_table(svg, TABLE, [40, 130, 320, 420, 520])
            for kind in ("emf", "wmf"):
                soffice(["--convert-to", kind, svg], work)
                shutil.copy(os.path.join(work, "draw." + kind), os.path.join(out, "lo_draw_parts." + kind))
            return ["lo_draw_parts"]

        def inkscape():
            svg = os.path.join(work, "ink.svg")
            svg_table(svg, TABLE, [40, 130, 320, 420, 520])
            for kind in ("emf", "wmf"):
                # Inkscape draws text as paths unless its EMF/WMF output is told not to.
                profile = os.path.join(work, "inkscape")
                os.makedirs(profile, exist_ok=True)
                with open(os.path.join(profile, "preferences.xml"), "w") as f:
                    f.write('<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n<inkscape version="1">'
                            '<group id="extensions" org.inkscape.output.emf.textToPath="false" '
                            'org.inkscape.output.wmf.textToPath="false"/></inkscape>\n')
                env = dict(os.environ, INKSCAPE_PROFILE_DIR=profile)
                r = subprocess.run(["inkscape", svg, "--export-filename=" + os.path.join(out, "ink_parts." + kind)],
                                   cwd=work, env=env, capture_output=True, text=True, timeout=300)
                if r.returncode != 0:
                    raise RuntimeError("inkscape: " + r.stderr.strip()[-300:])
            return ["ink_parts"]

        def lo_writer_ruled():
            # Cells wrap and centre, so no edge lines up; the borders say where the columns are.
            pdf = writer_page_pdf(work, "writer_ruled", [
                ("p", "H", TITLE), ("t", [2.0, 3.5, 1.6, 1.6, 1.8], [HEADER] + WRAPPED, ["P", "P", "PC", "PR", "PR"]),
                ("p", "N", NOTE)])
            for src, stem in zip(pdf_to_metafiles(work, pdf, "writer_ruled", "draw"), ("emf", "wmf")):
                shutil.copy(src, os.path.join(out, "lo_writer_ruled." + stem))
            write_truth(out, "lo_writer_ruled", [[TITLE], HEADER] + WRAPPED + [[NOTE]], NOTES["lo_writer_ruled"])
            return ["lo_writer_ruled"]

        def lo_writer_page():
            pdf = writer_page_pdf(work, "writer_page", [
                ("p", "H", "Stock report"), ("t", [2.2, 5.0, 1.6, 1.6, 2.0], TABLE, ["P", "P", "P", "PR", "PR"]),
                ("p", "N", NOTE), ("rot", "Checked"), ("t", [5.0, 2.5, 4.0], SUPPLIERS, ["P", "P", "P"]),
                ("p", "N", "Suppliers checked in March.")])
            for src, stem in zip(pdf_to_metafiles(work, pdf, "writer_page", "draw"), ("emf", "wmf")):
                shutil.copy(src, os.path.join(out, "lo_writer_page." + stem))
            truth = [["Stock report"]] + TABLE + [[NOTE], [OWN_ROW + "Checked"]] + SUPPLIERS \
                + [["Suppliers checked in March."]]
            write_truth(out, "lo_writer_page", truth, NOTES["lo_writer_page"])
            return ["lo_writer_page"]

        def lo_calc_rotated():
            pdf = calc_rotated_pdf(work, "calc_rotated")
            for src, stem in zip(pdf_to_metafiles(work, pdf, "calc_rotated", "draw"), ("emf", "wmf")):
                shutil.copy(src, os.path.join(out, "lo_calc_rotated." + stem))
            shown = calc_display(TABLE)
            truth = [["Parts"], [TITLE], [""] + shown[0], [OWN_ROW + "Checked"]] \
                + [[CHECKED[i]] + r for i, r in enumerate(shown[1:])] + [[NOTE], ["Page 1"]]
            write_truth(out, "lo_calc_rotated", truth, NOTES["lo_calc_rotated"])
            return ["lo_calc_rotated"]

        def lo_draw_page():
            path = draw_page(work, "draw_page")
            for kind in ("emf", "wmf"):
                soffice(["--convert-to", kind, path], work)
                shutil.copy(os.path.join(work, "draw_page." + kind), os.path.join(out, "lo_draw_page." + kind))
            write_truth(out, "lo_draw_page", [[TITLE]] + TABLE + [[OWN_ROW + "Checked"], [NOTE]],
                        NOTES["lo_draw_page"])
            return ["lo_draw_page"]

        attempt("LibreOffice Calc/Impress, pstoedit from PDF", lo_calc)
        attempt("LibreOffice Impress", lo_impress)
        attempt("LibreOffice Writer", lo_writer)
        attempt("pstoedit from PDF", lambda: make_pstoedit_pdf(work, out))
        attempt("LibreOffice Draw", lo_draw)
        attempt("Inkscape", inkscape)
        attempt("gnuplot", lambda: make_gnuplot(work, out))
        attempt("fig2dev", lambda: make_fig(work, out))
        attempt("groff tbl through pstoedit", lambda: make_groff(work, out))
        attempt("pstoedit from PostScript", lambda: make_pstoedit_ps(work, out))
        attempt("Java with FreeHEP", lambda: make_java(work, out))
        attempt("LibreOffice Writer, ruled table", lo_writer_ruled)
        attempt("LibreOffice Writer, two tables on a page", lo_writer_page)
        attempt("LibreOffice Calc, rotated header cell", lo_calc_rotated)
        attempt("LibreOffice Draw, a page with a ruled table", lo_draw_page)
        for name in list(made):
            if not os.path.exists(os.path.join(out, name + ".wmf")):
                attempt("WMF twin of %s through LibreOffice Draw" % name,
                        lambda name=name: wmf_twin(work, out, name) or [])

    for name in made:
        if name in NOTES and not os.path.exists(os.path.join(out, name + ".truth.csv")):
            write_truth(out, name, TABLE, NOTES[name])
    print("made: " + ", ".join(made))
    for s in skipped:
        print("skipped: " + s)


def calc_repeated_pdf(work, table, name):
    """`table` as a flat ODF sheet whose first row is a header row that Calc repeats
    on every printed page, printed to PDF."""
    def cell(v):
        try:
            float(v)
            return '<table:table-cell office:value-type="float" office:value="%s"><text:p>%s</text:p>' \
                '</table:table-cell>' % (v, v)
        except ValueError:
            return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % xml_text(v)
    rows = ["<table:table-header-rows><table:table-row>%s</table:table-row></table:table-header-rows>"
            % "".join(cell(v) for v in table[0])]
    rows += ["<table:table-row>%s</table:table-row>" % "".join(cell(v) for v in r) for r in table[1:]]
    doc = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s office:mimetype="application/'
           'vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet><table:table table:name="%s" '
           'table:print-ranges="%s.A1:%s.D%d"><table:table-column table:number-columns-repeated="%d"/>\n%s\n'
           '</table:table></office:spreadsheet></office:body></office:document>\n'
           % (ODF_NS, name, name, name, len(table), len(table[0]), "\n".join(rows)))
    path = os.path.join(work, name + ".fods")
    with open(path, "w", encoding="utf-8") as f:
        f.write(doc)
    soffice(["--convert-to", "pdf", path], work)
    return os.path.join(work, name + ".pdf")


def large_pages(work, out, big, pdf, stem, repeated=False):
    """Each page of `pdf` (the Calc table `big`) through Draw's PDF import into an EMF
    and a WMF of its own; a page's truth is the rows whose ID (the first column) its
    text shows, under the header on the first page (on every page when `repeated`)."""
    pages_dir = os.path.join(work, stem + "_pages")
    os.makedirs(pages_dir, exist_ok=True)
    run(["pdfseparate", pdf, os.path.join(pages_dir, stem + "_p%03d.pdf")], work)
    pages = sorted(glob.glob(os.path.join(pages_dir, stem + "_p*.pdf")))
    for kind in ("emf", "wmf"):
        soffice(["--infilter=draw_pdf_import", "--convert-to", kind, "--outdir", pages_dir, *pages], work)
    shown = calc_display(big)
    by_id = {row[0]: row for row in shown[1:]}
    names = []
    for page in pages:
        name = os.path.basename(page)[:-4]
        text = run(["pdftotext", "-layout", page, "-"], work).stdout
        ids = [line.split()[0] for line in text.splitlines() if len(line.split()) >= 4]
        rows = [by_id[i] for i in ids if i in by_id]
        if page == pages[0] or repeated:
            rows = [shown[0]] + rows
        for kind in ("emf", "wmf"):
            shutil.copy(os.path.join(pages_dir, name + "." + kind), os.path.join(out, name + "." + kind))
        write_truth(out, name, rows, "Calc CSV import (%d rows) -> PDF -> pdfseparate -> Draw PDF import -> "
                    "EMF/WMF, page %d of %d." % (len(big) - 1, pages.index(page) + 1, len(pages)))
        names.append(name)
    return names


def calc_display(table):
    """What Calc shows of the cells it reads as numbers: no trailing zeros."""
    def shown(v):
        try:
            float(v)
        except ValueError:
            return v
        return v.rstrip("0").rstrip(".") if "." in v else v
    return [table[0]] + [[shown(v) for v in row] for row in table[1:]]


NOTES = {
    "lo_calc_parts": "Calc CSV import -> PDF -> Draw PDF import -> EMF/WMF. Title and note are rows of the sheet.",
    "lo_impress_parts": "SVG of text elements -> Impress (SVG import) -> impress_emf_Export / impress_wmf_Export.",
    "pstoedit_pdf": "Our PostScript -> ps2pdf -> PDF -> pdftops -> pstoedit -f emf (no WMF driver in Debian's pstoedit).",
    "lo_writer_parts": "HTML table -> Writer (DOCX) -> PDF -> Draw PDF import -> EMF/WMF.",
    "lo_draw_parts": "SVG of text elements (numbers anchored at their end) -> Draw -> EMF/WMF.",
    "ink_parts": "The same SVG -> Inkscape --export-filename .emf / .wmf.",
    "gnuplot_labels": "gnuplot emf terminal, the table as labels (numbers right-justified); no WMF terminal.",
    "fig2dev_parts": "Fig 3.2 text objects (numbers right-justified) -> fig2dev -L emf; no WMF output.",
    "groff_tbl": "groff -t -Tps (tbl, numbers right-aligned) -> pstoedit -f emf.",
    "pstoedit_ps": "Hand-made PostScript, one show per cell, numbers right-aligned -> pstoedit -f emf.",
    "java_freehep": "Java2D drawString through FreeHEP's EMFGraphics2D; numbers right-aligned; no WMF.",
    "lo_writer_ruled": "Flat ODF text -> Writer -> PDF -> Draw PDF import -> EMF/WMF. A table with 0.5 pt borders on "
                       "every cell, wrapped and centred cells; the borders are thin filled polygons. The truth is "
                       "the page, a wrapped cell's lines joined by a space.",
    "lo_writer_page": "Flat ODF text -> Writer -> PDF -> Draw PDF import -> EMF/WMF. A title, two ruled tables one "
                      "under another, notes, and a paragraph rotated 90 degrees (a row of its own, anywhere).",
    "lo_draw_page": "Flat ODF drawing -> Draw -> EMF/WMF (Draw's own export). A title, a Draw table with 0.5 pt "
                    "borders on every cell, a note, and a text box rotated 90 degrees beside the table (a row of "
                    "its own, anywhere).",
    "lo_calc_rotated": "Flat ODF sheet -> Calc -> PDF (page header and footer) -> Draw PDF import -> EMF/WMF. The "
                       "header cell of the first column is rotated 90 degrees (a row of its own, anywhere).",
}
TWIN_NOTE = " WMF twin: LibreOffice Draw, EMF import -> WMF export."
for _name in ("gnuplot_labels", "fig2dev_parts", "groff_tbl", "pstoedit_ps", "pstoedit_pdf", "java_freehep"):
    NOTES[_name] = NOTES[_name].replace("; no WMF terminal.", ".").replace("; no WMF output.", ".") \
        .replace("; no WMF.", ".").replace(" (no WMF driver in Debian's pstoedit).", ".") + TWIN_NOTE


main()
