"""Checks that an HTML file that LibreOffice made from an RTF table holds as many
table cells and images as the RTF has cells and pictures.

usage: html_cells.py HTML RTF
"""
import html.parser
import sys


class Cells(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.cells = 0
        self.images = 0

    def handle_starttag(self, tag, attrs):
        if tag == "td":
            self.cells += 1
        elif tag == "img":
            self.images += 1


page = Cells()
page.feed(open(sys.argv[1], encoding="utf-8", errors="replace").read())
rtf = open(sys.argv[2], "rb").read()
cells = rtf.count(b" \\cell ")
pictures = rtf.count(b"{\\pict\\dibitmap ")
print("LibreOffice: %d of %d cells, %d of %d pictures" % (page.cells, cells, page.images, pictures))
sys.exit(0 if page.cells == cells and page.images == pictures else 1)
