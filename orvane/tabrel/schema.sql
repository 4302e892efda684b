-- Tables of the Excel/CSV conversion package in the client database.
-- Every statement is safe to run again on an existing database.
-- The package stores also create these tables and add later columns.

-- Import patterns
CREATE TABLE IF NOT EXISTS pat_sheet (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    pat_type TEXT DEFAULT 'bank',
    col_map_json TEXT DEFAULT '{}',
    header_rows INTEGER DEFAULT 1,
    footer_rows INTEGER DEFAULT 0,
    date_format TEXT DEFAULT 'auto',
    nyukin_kari_kanjo TEXT DEFAULT '',
    nyukin_kari_hojo TEXT DEFAULT '',
    nyukin_kasi_kanjo TEXT DEFAULT '',
    nyukin_kasi_hojo TEXT DEFAULT '',
    nyukin_zei TEXT DEFAULT '対象外',
    syukin_kari_kanjo TEXT DEFAULT '',
    syukin_kari_hojo TEXT DEFAULT '',
    syukin_kasi_kanjo TEXT DEFAULT '',
    syukin_kasi_hojo TEXT DEFAULT '',
    syukin_zei TEXT DEFAULT '対象外',
    dup_check_mode TEXT DEFAULT 'date_amt_tekiyo',
    amount_col_mode TEXT DEFAULT 'split',
    abs_amount INTEGER DEFAULT 1,
    watch_folder TEXT DEFAULT '',
    watch_pattern TEXT DEFAULT '*.xlsx',
    shiwake_type TEXT DEFAULT 'single',
    compound_kasi_mode TEXT DEFAULT 'same',
    date_source TEXT DEFAULT 'col',
    credit_kanjo TEXT DEFAULT '',
    credit_hojo TEXT DEFAULT '',
    default_kari_kanjo TEXT DEFAULT '',
    default_kari_hojo TEXT DEFAULT '',
    amount_col INTEGER DEFAULT -1,
    preview_path TEXT DEFAULT '',
    enabled INTEGER DEFAULT 1,
    line_configs_json TEXT DEFAULT '[]',
    own_hojo_col INTEGER DEFAULT -1,
    own_hojo_map_json TEXT DEFAULT '[]',
    header_texts_json TEXT DEFAULT '[]'
);

CREATE TABLE IF NOT EXISTS pat_compound_rule (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    pat_sheet_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    enabled INTEGER DEFAULT 1,
    keywords_json TEXT DEFAULT '[]',
    lines_json TEXT DEFAULT '[]',
    sort_order INTEGER DEFAULT 0,
    date_mode TEXT DEFAULT 'from_row',
    date_value TEXT DEFAULT ''
);

-- Description keyword rules
CREATE TABLE IF NOT EXISTS tekiyo_rule (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    pat_sheet_id INTEGER DEFAULT 0,
    name TEXT NOT NULL,
    enabled INTEGER DEFAULT 1,
    keywords_json TEXT DEFAULT '[]',
    direction TEXT DEFAULT 'both',
    kari_kanjo_name TEXT DEFAULT '',
    kari_hojo_name TEXT DEFAULT '',
    kasi_kanjo_name TEXT DEFAULT '',
    kasi_hojo_name TEXT DEFAULT '',
    zei_kubun TEXT DEFAULT '対象外',
    sort_order INTEGER DEFAULT 0,
    tekiyo_replace TEXT DEFAULT '',
    tekiyo2_replace TEXT DEFAULT '',
    amount_col INTEGER DEFAULT -1,
    tekiyo_col INTEGER DEFAULT -1,
    kari_zei_kubun TEXT DEFAULT '',
    kasi_zei_kubun TEXT DEFAULT ''
);

-- Import history, one row per stored statement import
CREATE TABLE IF NOT EXISTS rawdata_file_hist (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    pat_sheet_id INTEGER DEFAULT 0,
    filename TEXT NOT NULL,
    filesize INTEGER DEFAULT 0,
    sha256 TEXT DEFAULT '',
    loaded_at TEXT NOT NULL,
    ok_count INTEGER DEFAULT 0,
    dup_count INTEGER DEFAULT 0,
    unconv_count INTEGER DEFAULT 0,
    err_count INTEGER DEFAULT 0,
    total_rows INTEGER DEFAULT 0
);

-- Converted journal lines (status ok, unconv or trash)
CREATE TABLE IF NOT EXISTS conv_shiwake (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    rawdata_hist_id INTEGER NOT NULL,
    pat_sheet_id INTEGER DEFAULT 0,
    raw_row_index INTEGER DEFAULT 0,
    compound_rule_id INTEGER DEFAULT 0,
    compound_line_no INTEGER DEFAULT 0,
    shi_date TEXT NOT NULL,
    kari_kanjo_name TEXT DEFAULT '',
    kari_hojo_name TEXT DEFAULT '',
    kasi_kanjo_name TEXT DEFAULT '',
    kasi_hojo_name TEXT DEFAULT '',
    kari_zei_kubun TEXT DEFAULT '対象外',
    kasi_zei_kubun TEXT DEFAULT '対象外',
    kingaku REAL DEFAULT 0,
    tekiyo TEXT DEFAULT '',
    tekiyo2 TEXT DEFAULT '',
    source_sheet TEXT DEFAULT '',
    sha256 TEXT DEFAULT '',
    status TEXT DEFAULT 'ok',
    output_flg INTEGER DEFAULT 0,
    created_at TEXT DEFAULT (datetime('now','localtime')),
    updated_at TEXT DEFAULT (datetime('now','localtime')),
    tekiyo3 TEXT DEFAULT '',
    kari_bumon_name TEXT DEFAULT '',
    kasi_bumon_name TEXT DEFAULT '',
    change_count INTEGER DEFAULT 0,
    unconv_reason TEXT DEFAULT '',
    tekiyo_rule_id INTEGER DEFAULT 0,
    dup_key INTEGER
);

-- Client settings, shared with the main application (key/value text)
CREATE TABLE IF NOT EXISTS client_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL DEFAULT ''
);
