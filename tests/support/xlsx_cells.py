#!/usr/bin/python3
# Reads a workbook with openpyxl (a reader nobody here wrote) and prints what a test checks as JSON: every cell's
# value (a formula as its text, a date as ISO text) with its type and number format, the merged ranges, and the
# first sheet's print setup.
import datetime
import json
import sys
import warnings

import openpyxl

warnings.filterwarnings("ignore")

book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
cells = {}
for row in sheet.iter_rows():
    for cell in row:
        if cell.value is None:
            continue
        value = cell.value
        kind = type(value).__name__
        if isinstance(value, (datetime.datetime, datetime.date)):
            value = value.isoformat()
        cells[cell.coordinate] = {"value": value, "type": kind, "format": cell.number_format}
print(json.dumps({
    "title": sheet.title,
    "cells": cells,
    "merged": sorted(str(r) for r in sheet.merged_cells.ranges),
    "orientation": sheet.page_setup.orientation,
    "paper": sheet.page_setup.paperSize,
    "fit_width": 1 if sheet.page_setup.fitToWidth is None else sheet.page_setup.fitToWidth,  # absent: 1
    "fit_to_page": bool(sheet.sheet_properties.pageSetUpPr and sheet.sheet_properties.pageSetUpPr.fitToPage),
    "title_rows": sheet.print_title_rows,
}, ensure_ascii=False))
