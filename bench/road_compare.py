#!/usr/bin/env python3
"""The road of bench_road done by a plain script, for comparison: the same
statement CSV (cp932) and the same 1,000 description rules, converted with
first-hit substring rules, stored with sqlite3, exported to a quoted cp932
Yayoi CSV and deleted. Run after `bench_road ROWS RUNS FOLDER`:

    taskset -c 3 python3 bench/road_compare.py FOLDER [runs=5]
"""
import csv
import io
import json
import os
import shutil
import sqlite3
import statistics
import sys
import time

CREATE = """CREATE TABLE conv_shiwake (
 id INTEGER PRIMARY KEY AUTOINCREMENT, rawdata_hist_id INTEGER NOT NULL, raw_row_index INTEGER DEFAULT 0,
 shi_date TEXT NOT NULL, kari_kanjo_name TEXT DEFAULT '', kasi_kanjo_name TEXT DEFAULT '',
 kari_zei_kubun TEXT DEFAULT '対象外', kasi_zei_kubun TEXT DEFAULT '対象外', kingaku REAL DEFAULT 0,
 tekiyo TEXT DEFAULT '', status TEXT DEFAULT 'ok')"""


def load_rules(db):
    con = sqlite3.connect(db)
    rules = []
    for kw, direction, kari, kasi, zei in con.execute(
            "SELECT keywords_json, direction, kari_kanjo_name, kasi_kanjo_name, zei_kubun FROM tekiyo_rule"
            " WHERE enabled = 1 ORDER BY sort_order, id"):
        rules.append(([k.strip() for k in json.loads(kw) if k.strip()], direction, kari or "", kasi or "", zei or "対象外"))
    con.close()
    return rules


def amount(text):
    text = text.replace(",", "").strip()
    return float(text) if text else 0.0


def convert(path, rules):
    lines = []
    with open(path, encoding="cp932", newline="") as f:
        rows = csv.reader(f)
        next(rows)
        for i, row in enumerate(rows, start=1):
            y, m, d = row[0].split("/")
            date = "%04d/%02d/%02d" % (int(y), int(m), int(d))
            dep, wd, desc = amount(row[1]), amount(row[2]), row[3]
            nyukin = dep > 0
            kingaku = dep if nyukin else wd
            kari, kasi, zei, status = ("普通預金", "", "対象外", "unconv") if nyukin else ("", "普通預金", "対象外", "unconv")
            for keywords, direction, r_kari, r_kasi, r_zei in rules:
                if direction not in ("both", "nyukin" if nyukin else "syukin"):
                    continue
                if any(k in desc for k in keywords):
                    if nyukin:
                        kasi = r_kasi
                    else:
                        kari = r_kari
                    zei, status = r_zei, "ok"
                    break
            lines.append((1, i, date, kari, kasi, zei, zei, kingaku, desc, status))
    return lines


def store(db, lines):
    con = sqlite3.connect(db)
    con.execute(CREATE)
    with con:
        con.executemany("INSERT INTO conv_shiwake (rawdata_hist_id, raw_row_index, shi_date, kari_kanjo_name,"
                        " kasi_kanjo_name, kari_zei_kubun, kasi_zei_kubun, kingaku, tekiyo, status)"
                        " VALUES (?,?,?,?,?,?,?,?,?,?)", lines)
    con.close()


def export(db, out):
    con = sqlite3.connect(db)
    rows = con.execute("SELECT id, shi_date, kari_kanjo_name, kasi_kanjo_name, kari_zei_kubun, kasi_zei_kubun,"
                       " kingaku, tekiyo, status FROM conv_shiwake ORDER BY shi_date, raw_row_index, id").fetchall()
    buf = io.StringIO()
    ids = []
    for id_, date, kari, kasi, kz, sz, kingaku, tekiyo, status in rows:
        if status != "ok":
            continue
        amt = str(int(kingaku))
        fields = ["2000", "", "", date.replace("/", ""), kari, "", "", kz if kari else "対象外",
                  amt if kari else "0", "0", kasi, "", "", sz if kasi else "対象外", amt if kasi else "0", "0",
                  tekiyo[:48], "", "", "0", "", "", "0", "0", "no"]
        buf.write(",".join('"' + f.replace('"', '""') + '"' for f in fields) + "\r\n")
        ids.append((id_,))
    with open(out, "wb") as f:
        f.write(buf.getvalue().encode("cp932", errors="replace"))
    with con:
        con.executemany("DELETE FROM conv_shiwake WHERE id = ?", ids)
    con.close()
    return len(ids)


def main():
    folder = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    csv_path = os.path.join(folder, "statement.csv")
    db = os.path.join(folder, "py.db")
    out = os.path.join(folder, "py_yayoi.csv")
    times = {"convert": [], "store": [], "export": [], "total": []}
    written = 0
    for _ in range(runs):
        if os.path.exists(db):
            os.remove(db)
        t0 = time.perf_counter()
        lines = convert(csv_path, load_rules(os.path.join(folder, "client.db")))
        t1 = time.perf_counter()
        store(db, lines)
        t2 = time.perf_counter()
        written = export(db, out)
        t3 = time.perf_counter()
        for k, v in (("convert", t1 - t0), ("store", t2 - t1), ("export", t3 - t2), ("total", t3 - t0)):
            times[k].append(v * 1000)
    load = open("/proc/loadavg").read().split()[:3]
    print("python %s: %d lines, %d written, %d runs, load %s" % (sys.version.split()[0], len(lines), written, runs, " ".join(load)))
    for k, v in times.items():
        print("%-10s min %8.1f  median %8.1f  max %8.1f ms" % (k, min(v), statistics.median(v), max(v)))


if __name__ == "__main__":
    main()
