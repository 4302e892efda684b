-- Client database: main tables. Safe to run on an existing database.
-- Later columns of older files are added by init_db, one ALTER at a time.

CREATE TABLE IF NOT EXISTS receipt (
    id INTEGER PRIMARY KEY,
    image_path TEXT DEFAULT '',
    src_name TEXT DEFAULT '',
    sha256 TEXT DEFAULT '',
    status TEXT DEFAULT 'scanned',
    is_receipt INTEGER DEFAULT 0,
    shop_name TEXT DEFAULT '',
    receipt_date TEXT DEFAULT '',
    amount REAL DEFAULT 0,
    tax_amount REAL DEFAULT 0,
    tax_rate REAL DEFAULT 0,
    amount_10 REAL DEFAULT 0,
    tax_10 REAL DEFAULT 0,
    amount_8 REAL DEFAULT 0,
    tax_8 REAL DEFAULT 0,
    currency TEXT DEFAULT '',
    foreign_amount REAL DEFAULT 0,
    items TEXT DEFAULT '',
    ai_confidence REAL DEFAULT 0,
    industry TEXT DEFAULT '',
    invoice_no TEXT DEFAULT '',
    qualified INTEGER DEFAULT 0,
    invoice_exempt INTEGER DEFAULT 0,
    pred_kanjo TEXT DEFAULT '',
    kari_kanjo TEXT DEFAULT '',
    kari_hojo TEXT DEFAULT '',
    kari_zei TEXT DEFAULT '',
    kasi_kanjo TEXT DEFAULT '',
    kasi_hojo TEXT DEFAULT '',
    kasi_zei TEXT DEFAULT '',
    tekiyo TEXT DEFAULT '',
    tekiyo2 TEXT DEFAULT '',
    learned INTEGER DEFAULT 0,
    raw_ai_json TEXT DEFAULT '',
    memo TEXT DEFAULT '',
    output_flg INTEGER DEFAULT 0,
    exclude_flg INTEGER DEFAULT 0,
    updated_at TEXT DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_receipt_sha256 ON receipt(sha256);

-- Account master: the unique name keeps the seed and the imports idempotent.
CREATE TABLE IF NOT EXISTS mst_kamoku (
    id INTEGER PRIMARY KEY,
    kanjo_name TEXT NOT NULL UNIQUE,
    taishaku_kubun TEXT DEFAULT '',
    default_zei TEXT DEFAULT '',
    keywords TEXT DEFAULT '',
    display_order INTEGER DEFAULT 0,
    is_valid INTEGER DEFAULT 1,
    kaisou_level INTEGER DEFAULT 1,
    parent_id INTEGER DEFAULT 0
);

-- Sub-accounts: insert-or-ignore writers rely on the pair being unique.
CREATE TABLE IF NOT EXISTS mst_hojo_kamoku (
    id INTEGER PRIMARY KEY,
    kanjo_id INTEGER DEFAULT 0,
    parent_kanjo TEXT DEFAULT '',
    hojo_name TEXT DEFAULT '',
    default_zei TEXT DEFAULT '',
    display_order INTEGER DEFAULT 0,
    is_valid INTEGER DEFAULT 1,
    UNIQUE(kanjo_id, hojo_name)
);

-- Tax categories: the list order is id order.
CREATE TABLE IF NOT EXISTS mst_zei (
    id INTEGER PRIMARY KEY,
    zei_kubun TEXT NOT NULL,
    short_name TEXT DEFAULT '',
    is_valid INTEGER DEFAULT 1
);

-- Learned counterpart rules of this client.
CREATE TABLE IF NOT EXISTS learn_kanjo (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    store_key TEXT NOT NULL UNIQUE,
    sample_shop TEXT DEFAULT '',
    kari_kanjo TEXT DEFAULT '',
    kari_zei TEXT DEFAULT '課税仕入',
    tekiyo2 TEXT DEFAULT '',
    hit_count INTEGER DEFAULT 1,
    updated_at TEXT DEFAULT (datetime('now','localtime')),
    invoice_no TEXT DEFAULT '',
    qualified INTEGER DEFAULT -1
);

-- Export history and the e-bookkeeping log.
CREATE TABLE IF NOT EXISTS output_hist (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    output_at TEXT NOT NULL,
    filename TEXT NOT NULL,
    row_count INTEGER DEFAULT 0,
    receipt_ids TEXT,
    shiwake_ids TEXT DEFAULT '[]',
    category TEXT DEFAULT '領収書',
    title TEXT DEFAULT '',
    total_amount REAL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS denshi_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    txn_date TEXT,
    amount REAL,
    partner TEXT,
    category TEXT,
    invoice_no TEXT,
    qualified INTEGER,
    kanjo TEXT,
    tekiyo TEXT,
    image_path TEXT,
    csv_file TEXT,
    exported_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_denshi_log_txn_date ON denshi_log(txn_date);

-- Registered bank accounts and their passbook statements.
CREATE TABLE IF NOT EXISTS bank_account (
    id INTEGER PRIMARY KEY,
    name TEXT DEFAULT '',
    nyu_kari_kanjo TEXT DEFAULT '普通預金',
    nyu_kari_hojo TEXT DEFAULT '',
    nyu_kasi_kanjo TEXT DEFAULT '',
    nyu_kasi_hojo TEXT DEFAULT '',
    syu_kari_kanjo TEXT DEFAULT '',
    syu_kari_hojo TEXT DEFAULT '',
    syu_kasi_kanjo TEXT DEFAULT '普通預金',
    syu_kasi_hojo TEXT DEFAULT '',
    last_date TEXT DEFAULT '',
    balance REAL DEFAULT 0,
    sort_order INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS bank_statement (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER DEFAULT 0,
    src_name TEXT DEFAULT '',
    image_paths TEXT DEFAULT '[]',
    stmt_date TEXT DEFAULT '',
    status TEXT DEFAULT 'scanned',
    output_flg INTEGER DEFAULT 0,
    page_map TEXT DEFAULT ''
);

CREATE TABLE IF NOT EXISTS bank_line (
    id INTEGER PRIMARY KEY,
    statement_id INTEGER,
    account_id INTEGER,
    line_no INTEGER DEFAULT 0,
    txn_date TEXT DEFAULT '',
    description TEXT DEFAULT '',
    direction TEXT DEFAULT 'out',
    amount REAL DEFAULT 0,
    balance REAL DEFAULT 0,
    kari_kanjo TEXT DEFAULT '',
    kari_hojo TEXT DEFAULT '',
    kari_zei TEXT DEFAULT '対象外',
    kasi_kanjo TEXT DEFAULT '',
    kasi_hojo TEXT DEFAULT '',
    kasi_zei TEXT DEFAULT '対象外',
    tekiyo TEXT DEFAULT '',
    content TEXT DEFAULT '',
    learned INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_bank_line_statement ON bank_line(statement_id);

-- Registered cards and their statements.
CREATE TABLE IF NOT EXISTS card_account (
    id INTEGER PRIMARY KEY,
    name TEXT DEFAULT '',
    kasi_kanjo TEXT DEFAULT '未払金',
    kasi_hojo TEXT DEFAULT '',
    def_kari_kanjo TEXT DEFAULT '',
    def_kari_zei TEXT DEFAULT '課税仕入',
    last_date TEXT DEFAULT '',
    balance REAL DEFAULT 0,
    sort_order INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS cc_statement (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    card_id INTEGER DEFAULT 0,
    src_name TEXT DEFAULT '',
    image_paths TEXT DEFAULT '[]',
    card_name TEXT DEFAULT '',
    kasi_kanjo TEXT DEFAULT '',
    kasi_hojo TEXT DEFAULT '',
    stmt_date TEXT DEFAULT '',
    status TEXT DEFAULT 'scanned',
    output_flg INTEGER DEFAULT 0,
    raw_ai_json TEXT DEFAULT ''
);

CREATE TABLE IF NOT EXISTS cc_line (
    id INTEGER PRIMARY KEY,
    statement_id INTEGER,
    line_no INTEGER DEFAULT 0,
    use_date TEXT DEFAULT '',
    payee TEXT DEFAULT '',
    content TEXT DEFAULT '',
    amount REAL DEFAULT 0,
    kari_kanjo TEXT DEFAULT '',
    kari_hojo TEXT DEFAULT '',
    kari_zei TEXT DEFAULT '課税仕入',
    tekiyo TEXT DEFAULT '',
    learned INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_cc_line_statement ON cc_line(statement_id);

-- Sales and purchase invoices.
CREATE TABLE IF NOT EXISTS invoice (
    id INTEGER PRIMARY KEY,
    kind TEXT DEFAULT '',
    src_name TEXT DEFAULT '',
    image_path TEXT DEFAULT '',
    file_path TEXT DEFAULT '',
    status TEXT DEFAULT 'scanned',
    output_flg INTEGER DEFAULT 0,
    inv_date TEXT DEFAULT '',
    partner TEXT DEFAULT '',
    amount REAL DEFAULT 0,
    content TEXT DEFAULT '',
    invoice_no TEXT DEFAULT '',
    qualified INTEGER DEFAULT 0,
    kari_kanjo TEXT DEFAULT '',
    kari_hojo TEXT DEFAULT '',
    kari_zei TEXT DEFAULT '',
    kasi_kanjo TEXT DEFAULT '',
    kasi_hojo TEXT DEFAULT '',
    kasi_zei TEXT DEFAULT '',
    tekiyo TEXT DEFAULT '',
    learned INTEGER DEFAULT 0,
    raw_ai_json TEXT DEFAULT '',
    updated_at TEXT DEFAULT (datetime('now','localtime')),
    amount_10 REAL DEFAULT 0,
    tax_10 REAL DEFAULT 0,
    amount_8 REAL DEFAULT 0,
    tax_8 REAL DEFAULT 0,
    withholding_tax REAL DEFAULT 0,
    currency TEXT DEFAULT '',
    foreign_amount REAL DEFAULT 0,
    withholding_ok INTEGER DEFAULT 0,
    rest_tatekae INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_invoice_kind ON invoice(kind);

CREATE TABLE IF NOT EXISTS invoice_defaults (
    kind TEXT PRIMARY KEY,
    kari_kanjo TEXT DEFAULT '',
    kari_hojo TEXT DEFAULT '',
    kasi_kanjo TEXT DEFAULT '',
    kasi_hojo TEXT DEFAULT '',
    zei TEXT DEFAULT ''
);

-- Wage ledgers.
CREATE TABLE IF NOT EXISTS salary_statement (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    src_name TEXT DEFAULT '',
    image_paths TEXT DEFAULT '[]',
    pay_date TEXT DEFAULT '',
    note TEXT DEFAULT '',
    status TEXT DEFAULT 'scanned',
    output_flg INTEGER DEFAULT 0,
    kind TEXT DEFAULT '給与'
);

CREATE TABLE IF NOT EXISTS salary_line (
    id INTEGER PRIMARY KEY,
    statement_id INTEGER,
    line_no INTEGER DEFAULT 0,
    emp_name TEXT DEFAULT '',
    emp_type TEXT DEFAULT 'staff',
    salary REAL DEFAULT 0,
    commute REAL DEFAULT 0,
    social_ins REAL DEFAULT 0,
    income_tax REAL DEFAULT 0,
    resident_tax REAL DEFAULT 0,
    net_pay REAL DEFAULT 0,
    cash_pay REAL DEFAULT 0,
    memo TEXT DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_salary_line_statement ON salary_line(statement_id);

-- The files each document intake took in (statements, ledgers, invoices), so
-- that a file comes in once: kept when its statement leaves with its export.
CREATE TABLE IF NOT EXISTS doc_intake (
    id INTEGER PRIMARY KEY,
    doc_table TEXT NOT NULL,
    doc_id INTEGER NOT NULL,
    label TEXT DEFAULT '',
    sha256 TEXT NOT NULL,
    src_name TEXT DEFAULT '',
    taken_at TEXT DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_doc_intake_sha256 ON doc_intake(sha256);

-- What was read from each document taken in (its kind's key: account or
-- card and closing date and lines, invoice partner date amount and number,
-- ledger month and kind), so that another file of the same content is asked
-- about. Kept, marked gone and written, when a written document leaves its
-- table. answer is the user's word on a match it was taken in with.
CREATE TABLE IF NOT EXISTS doc_content (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    doc_table TEXT NOT NULL,
    doc_id INTEGER NOT NULL,
    scope TEXT DEFAULT '',
    closing TEXT DEFAULT '',
    content_sha256 TEXT DEFAULT '',
    summary TEXT DEFAULT '',
    src_name TEXT DEFAULT '',
    gone INTEGER DEFAULT 0,
    written INTEGER DEFAULT 0,
    answer_of INTEGER DEFAULT 0,
    answer TEXT DEFAULT '',
    taken_at TEXT DEFAULT (datetime('now','localtime')),
    first_reading INTEGER DEFAULT 0,
    dated INTEGER DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_doc_content_key ON doc_content(doc_table, scope, closing, content_sha256);
CREATE INDEX IF NOT EXISTS idx_doc_content_doc ON doc_content(doc_table, doc_id);
