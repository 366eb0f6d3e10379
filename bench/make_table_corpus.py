#!/usr/bin/env python3
"""Makes the table truth corpus: real EMF and WMF files from other writers, each made
from a document whose table we write here, with NAME.truth.csv (the table's cells)
and NAME.notes (how the file was made) beside it.

Writers (Debian packages; scripts/setup-bench.sh installs them): LibreOffice Calc,
Writer, Impress and Draw (headless), Inkscape, gnuplot, fig2dev, pstoedit from
PostScript and from PDF, groff tbl (through pstoedit), and a Java program through
FreeHEP's EMF driver. A writer that is missing is skipped and reported. Where a writer
makes no WMF, none is made; the truth script measures the WMF twins that exist.

usage: make_table_corpus.py OUT_DIR [--large]
(--large adds a 2000-row Calc table, too large to keep in the repository.)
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
                pdf_big = calc_pdf(work, big, "calc_large")
                for src, stem in zip(pdf_to_metafiles(work, pdf_big, "calc_large", "draw"), ("emf", "wmf")):
                    shutil.copy(src, os.path.join(out, "lo_calc_large2000." + stem))
                write_truth(out, "lo_calc_large2000", big, "Calc CSV import -> PDF -> Draw PDF import -> EMF/WMF "
                            "(2000 rows, several pages).")
                names.append("lo_calc_large2000")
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

    for name in made:
        if name in NOTES and not os.path.exists(os.path.join(out, name + ".truth.csv")):
            write_truth(out, name, TABLE, NOTES[name])
    print("made: " + ", ".join(made))
    for s in skipped:
        print("skipped: " + s)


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
}


main()
