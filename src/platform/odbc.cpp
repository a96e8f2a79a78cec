/*
 * Runs SQL through the ODBC driver manager and takes connection strings apart. The string helpers
 * all rest on one parser, Pairs, which gives offsets into the original text, so a value can be
 * masked or cut out without rebuilding the rest. A connection must be opened before statements
 * run; Run is a thin layer over Each, which binds the parameters, executes and fetches row by row.
 * Text is UTF-8 for callers and UTF-16 towards the driver, converted at each crossing.
 */
#include "platform/odbc.h"

// From the system's own folder (platform/os/<system>): what sql.h needs before it.
#include "odbc_prelude.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace velmar {
namespace {

// W casts char16_t buffers straight to SQLWCHAR, which holds only while both are two bytes wide.
static_assert(sizeof(SQLWCHAR) == 2, "ODBC's wide characters are UTF-16 on both driver managers");

// The lead byte gives the length and the first bits, and each following byte adds six more: C3 A9
// starts with 3, then (3 << 6) | 0x29 gives U+00E9.
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      n = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4, cp = c & 0x07;
    }
    // A length still at 1 with the high bit set is a stray or impossible lead byte; a longer
    // sequence must fit in what is left of the string.
    bool ok = n == 1 ? c < 0x80 : i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      ok = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and what lies past Unicode are not text: one U+FFFD a byte.
    if (!ok || (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += char16_t(0xFFFD);
      // Moves on by one byte, not n, so a good character right after a broken lead byte is still
      // read.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Past U+FFFF a character takes two units: U+1F600 leaves 0xF600, which splits into D83D and
      // DE00.
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += n;
  }
  return out;
}

// The way back from Utf16: a surrogate pair is joined into one character of four bytes, and a
// surrogate without its partner becomes U+FFFD.
std::string Utf8(const char16_t* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp <= 0xDFFF)
      cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18)), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// ODBC takes non-const pointers even for input. The string must outlive the use of the pointer, so
// callers keep it in a named variable.
SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// Joins all the diagnostic records of a handle with "; " and keeps the first SQLSTATE. Call it
// before the handle is freed or used again, since the next ODBC call on it discards the records.
SqlError Diagnose(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  SqlError e;
  for (SQLSMALLINT rec = 1;; ++rec) {
    char16_t state[6] = {}, text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    const SQLRETURN r = SQLGetDiagRecW(type, handle, rec, reinterpret_cast<SQLWCHAR*>(state), &native,
                                       reinterpret_cast<SQLWCHAR*>(text), 1023, &len);
    if (!SQL_SUCCEEDED(r)) break;
    if (e.state.empty()) e.state = Utf8(state, 5);
    if (!e.message.empty()) e.message += "; ";
    std::string m = Utf8(text, std::min<size_t>(std::max<SQLSMALLINT>(len, 0), 1023));
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
    e.message += m;
  }
  // A failure without any record still gets a message that names the call.
  if (e.message.empty()) e.message = std::string(what) + " failed";
  return e;
}

// The key=value pairs of a connection string, as [start, end) of each pair in it.
struct Pair {
  // For "DSN=a; PWD = x" the second pair has start 6, valueStart 13 and end 14. The end is the
  // index of the closing ';' or the string's length, and start takes in blanks before the key.
  size_t start, end;
  // Trimmed and in lower case, so lookups must compare with a lower-case name.
  std::string key;
  size_t valueStart;
  bool unclosed = false;  // "{" without its "}": the value runs to the string's end
};

std::vector<Pair> Pairs(const std::string& c) {
  std::vector<Pair> out;
  size_t i = 0;
  while (i < c.size()) {
    const size_t start = i;
    const size_t eq = c.find('=', i);
    const size_t semi = c.find(';', i);
    // A piece without its own '=' is no pair: in "foo;DSN=a" the search goes on at index 4.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      i = semi == std::string::npos ? c.size() : semi + 1;
      continue;
    }
    std::string key = c.substr(i, eq - i);
    key.erase(0, key.find_first_not_of(" \t"));
    // For a key that is all blanks, find_last_not_of gives npos, and adding 1 wraps to 0, so the
    // key ends up empty.
    key.erase(key.find_last_not_of(" \t") + 1);
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t v = eq + 1;
    while (v < c.size() && (c[v] == ' ' || c[v] == '\t')) ++v;
    size_t end = v;
    bool unclosed = false;
    if (v < c.size() && c[v] == '{') {
      // "{...}" with "}}" for a brace inside: ';' is plain text within.
      end = v + 1;
      // Stays true unless the loop meets a single closing brace.
      unclosed = true;
      while (end < c.size()) {
        // The doubled brace must be tested before the single one: in "{a}}b;c}" the value would
        // otherwise end after "{a}".
        if (c[end] == '}' && end + 1 < c.size() && c[end + 1] == '}') {
          end += 2;
        } else if (c[end] == '}') {
          ++end;
          unclosed = false;
          break;
        } else {
          ++end;
        }
      }
      // Whatever stands between the closing brace and the next ';' still counts as part of the
      // value. With no ';' left, find gives npos and min turns it into the string's length.
      end = std::min(c.find(';', end), c.size());
    } else {
      end = std::min(c.find(';', v), c.size());
    }
    out.push_back({start, end, key, v, unclosed});
    i = end < c.size() ? end + 1 : end;
  }
  return out;
}

// Expects the key as Pairs gives it, already in lower case.
bool IsPasswordKey(const std::string& key) { return key == "pwd" || key == "password"; }

std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The value as the driver takes it: braces and doubled "}}" undone.
std::string Unquoted(const std::string& c, const Pair& p) {
  // "{a}}b}" comes back as "a}b"; a value without braces around it comes back as written.
  std::string v = c.substr(p.valueStart, p.end - p.valueStart);
  if (v.size() >= 2 && v.front() == '{' && v.back() == '}') {
    std::string plain;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      plain += v[i];
      if (v[i] == '}' && v[i + 1] == '}') ++i;
    }
    return plain;
  }
  return v;
}

// The passwords of a libpq option string ("password=x sslmode=…", values in single quotes
// or bare): the PostgreSQL driver's pqopt hands it to the server's library as it is.
std::vector<std::string> LibpqSecrets(const std::string& o) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < o.size()) {
    while (i < o.size() && std::isspace(static_cast<unsigned char>(o[i]))) ++i;
    const size_t eq = o.find('=', i);
    // Without another '=' there is no further option to read.
    if (eq == std::string::npos) break;
    std::string key = o.substr(i, eq - i);
    key.erase(key.find_last_not_of(" \t") + 1);
    size_t v = eq + 1;
    while (v < o.size() && std::isspace(static_cast<unsigned char>(o[v]))) ++v;
    std::string value;
    if (v < o.size() && o[v] == '\'') {
      for (++v; v < o.size() && o[v] != '\''; ++v) {
        // A backslash takes the next character literally, so 'a\'b' gives a'b instead of ending at
        // the inner quote.
        if (o[v] == '\\' && v + 1 < o.size()) ++v;
        value += o[v];
      }
      // Steps over the closing quote. When that quote is missing, v ends one past the string's
      // end, and the outer loop stops there.
      ++v;
    } else {
      while (v < o.size() && !std::isspace(static_cast<unsigned char>(o[v]))) value += o[v++];
    }
    // sslpassword is the client key's: as secret as the other.
    if (Lower(key).find("password") != std::string::npos && !value.empty()) out.push_back(value);
    i = v;
  }
  return out;
}

// A pair whose value is or holds a secret; an option string that merely names a password
// counts, even when it cannot be read.
bool IsSecret(const std::string& c, const Pair& p) {
  // For pqopt the raw text is searched, not the parsed options, so an option string LibpqSecrets
  // gets nothing from is still treated as secret.
  return IsPasswordKey(p.key) ||
         (p.key == "pqopt" && Lower(c.substr(p.valueStart, p.end - p.valueStart)).find("password") != std::string::npos);
}

}  // namespace

// Keys and the other pairs stay readable: "DSN=a;PWD=x;UID=u" becomes "DSN=a;PWD=***;UID=u".
std::string MaskPassword(const std::string& connection) {
  std::string out = connection;
  auto pairs = Pairs(connection);
  // From the last pair to the first: a replacement changes the length, and only offsets after it
  // shift.
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    // An unclosed brace swallows what follows it, a PWD= added after it included: none of it
    // is shown, whichever way a driver reads it.
    if (it->unclosed)
      out.replace(it->valueStart, it->end - it->valueStart, "{***");
    else if (IsSecret(connection, *it))
      out.replace(it->valueStart, it->end - it->valueStart, "***");
  }
  return out;
}

// Gives the secrets as plain text, with the quoting undone. A pqopt value is unwrapped twice,
// first from ODBC's braces and then from libpq's own quotes. Empty passwords are left out.
std::vector<std::string> SecretsIn(const std::string& connection) {
  std::vector<std::string> out;
  for (const Pair& p : Pairs(connection)) {
    if (IsPasswordKey(p.key)) {
      if (std::string v = Unquoted(connection, p); !v.empty()) out.push_back(v);
    } else if (p.key == "pqopt") {
      for (std::string& v : LibpqSecrets(Unquoted(connection, p))) out.push_back(std::move(v));
    }
  }
  return out;
}

// The first password pair wins and pqopt is not looked at. An empty result can mean no password
// pair or an empty one.
std::string PasswordIn(const std::string& connection) {
  for (const Pair& p : Pairs(connection))
    if (IsPasswordKey(p.key)) return Unquoted(connection, p);
  return "";
}

// Tells whether the pair is there, not whether it has a value: "PWD=" counts too.
bool HasPassword(const std::string& connection) {
  for (const Pair& p : Pairs(connection))
    if (IsSecret(connection, p)) return true;
  return false;
}

bool HasUnclosedBrace(const std::string& connection) {
  for (const Pair& p : Pairs(connection))
    if (p.unclosed) return true;
  return false;
}

bool Names(const std::string& connection, const std::string& key) {
  const std::string k = Lower(key);
  for (const Pair& p : Pairs(connection))
    if (p.key == k) return true;
  return false;
}

// An absent key gives nullopt, while "UID=" gives an empty string. With a repeated key the first
// one counts.
std::optional<std::string> ValueOf(const std::string& connection, const std::string& key) {
  const std::string k = Lower(key);
  for (const Pair& p : Pairs(connection))
    if (p.key == k) return Unquoted(connection, p);
  return std::nullopt;
}

std::string Without(const std::string& connection, const std::string& key) {
  const std::string k = Lower(key);
  std::string out = connection;
  auto pairs = Pairs(connection);
  // Each match goes with its ';', last one first so that earlier offsets stay right. Removing pwd
  // from "DSN=a;PWD=x" leaves "DSN=a;", as the separator belongs to the pair before it.
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
    if (it->key == k) out.erase(it->start, std::min(it->end + 1, out.size()) - it->start);
  return out;
}

std::string ConnectionString(const std::string& dsnOrConnection, const std::string& password) {
  // Text without '=' is taken as a data source name: "Sales" becomes "DSN=Sales".
  std::string c = dsnOrConnection.find('=') == std::string::npos ? "DSN=" + dsnOrConnection : dsnOrConnection;
  if (password.empty()) return c;
  if (!c.empty() && c.back() != ';') c += ';';
  // Within braces ';' is plain text and just '}' needs doubling, the form Pairs and Unquoted read
  // back: a}b is sent as PWD={a}}b}.
  std::string quoted;
  for (char ch : password) {
    quoted += ch;
    if (ch == '}') quoted += '}';
  }
  return c + "PWD={" + quoted + "}";
}

struct OdbcConnection::Handles {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  // Set only after a successful connect. Close then knows whether to disconnect or merely free
  // handles left by a failed Open.
  bool open = false;
};

OdbcConnection::OdbcConnection() : h_(std::make_unique<Handles>()) {}

OdbcConnection::~OdbcConnection() { Close(); }

bool OdbcConnection::IsOpen() const { return h_->open; }

namespace {
// One connect at a time in a process: drivers set the C locale while they connect
// (PostgreSQL's does), and setlocale is not safe from two threads at once; unixODBC's driver
// manager also writes globals of its own while it makes and frees an environment.
std::mutex& ConnectingLock() {
  // One mutex shared by all connections, made at the first call. It is not recursive, so nobody
  // may call Close while holding it.
  static std::mutex connecting;
  return connecting;
}
}  // namespace

// ODBC wants this order: disconnect, free the connection, then free its environment. The handles
// are set to null afterwards, so a second Close does nothing.
void OdbcConnection::Close() {
  std::lock_guard<std::mutex> one(ConnectingLock());
  if (h_->open) SQLDisconnect(h_->dbc);
  h_->open = false;
  if (h_->dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, h_->dbc);
  if (h_->env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, h_->env);
  h_->dbc = SQL_NULL_HDBC, h_->env = SQL_NULL_HENV;
}

bool OdbcConnection::Open(const std::string& connection, int seconds, SqlError* error) {
  // Drops any earlier connection. This has to come before the lock below, which Close takes
  // itself.
  Close();
  std::unique_lock<std::mutex> one(ConnectingLock());
  // At least one second, because ODBC reads a timeout of 0 as no limit. Each uses the same number
  // for its statements.
  seconds_ = std::max(1, seconds);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h_->env))) {
    *error = {"IM004", "the ODBC driver manager could not be started"};
    return false;
  }
  // The version must be set before a connection handle can be allocated from the environment.
  SQLSetEnvAttr(h_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, h_->env, &h_->dbc))) {
    *error = Diagnose(SQL_HANDLE_ENV, h_->env, "SQLAllocHandle");
    // Close takes this lock itself, so it is let go first. The error has been read by now, as
    // Close frees the handle that holds it.
    one.unlock();
    Close();
    return false;
  }
  // The login timeout has effect only when set before connecting.
  SQLSetConnectAttr(h_->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds_)), 0);
  SQLSetConnectAttr(h_->dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds_)), 0);
  std::u16string c = Utf16(connection);
  SQLSMALLINT outLen = 0;
  // NOPROMPT makes an incomplete string fail instead of bringing up a driver's dialog. The length
  // counts UTF-16 units, not bytes.
  const SQLRETURN r = SQLDriverConnectW(h_->dbc, nullptr, W(c), static_cast<SQLSMALLINT>(c.size()), nullptr, 0, &outLen,
                                        SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    *error = Diagnose(SQL_HANDLE_DBC, h_->dbc, "SQLDriverConnect");
    one.unlock();
    Close();
    return false;
  }
  h_->open = true;
  return true;
}

// Needs an open connection. With autocommit off, the statements that follow form one transaction
// until End commits it or rolls it back.
bool OdbcConnection::Begin(SqlError* error) {
  if (SQL_SUCCEEDED(SQLSetConnectAttr(h_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
    return true;
  *error = Diagnose(SQL_HANDLE_DBC, h_->dbc, "SQLSetConnectAttr");
  return false;
}

bool OdbcConnection::End(bool commit, SqlError* error) {
  bool ok = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, h_->dbc, commit ? SQL_COMMIT : SQL_ROLLBACK));
  // Read before autocommit is set again, since that call on the same handle would discard the
  // diagnostics.
  if (!ok) *error = Diagnose(SQL_HANDLE_DBC, h_->dbc, "SQLEndTran");
  // Done whether or not End succeeded, so that later statements outside a transaction commit by
  // themselves again.
  SQLSetConnectAttr(h_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  return ok;
}

bool OdbcConnection::Run(const std::string& sql, const std::vector<SqlParam>& params, std::vector<SqlRow>* rows,
                         SqlError* error) {
  // An empty callback makes Each return right after execution, without fetching.
  if (!rows) return Each(sql, params, nullptr, error);
  return Each(sql, params, [rows](SqlRow& r) {
    // Rows are added to what the vector already holds. Moving is fine because Each builds a new
    // row for every fetch.
    rows->push_back(std::move(r));
    return true;
  }, error);
}

// Hands over rows as they are fetched. A callback that returns false ends the reading early, and
// the result is still true. When a later fetch fails, the callback has already had the earlier
// rows.
bool OdbcConnection::Each(const std::string& sql, const std::vector<SqlParam>& params,
                          const std::function<bool(SqlRow&)>& each, SqlError* error) {
  if (!h_->open) {
    *error = {"08003", "not connected"};
    return false;
  }
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, h_->dbc, &st))) {
    *error = Diagnose(SQL_HANDLE_DBC, h_->dbc, "SQLAllocHandle");
    return false;
  }
  // Frees the statement on every way out, the error returns included.
  struct Free {
    SQLHSTMT s;
    ~Free() { SQLFreeHandle(SQL_HANDLE_STMT, s); }
  } freeStatement{st};
  SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds_)), 0);

  // The bound buffers must stay where they are until the statement has run.
  std::vector<std::u16string> texts(params.size());
  // Sized once here, because the driver keeps the addresses of the elements: a vector that grew
  // later would move them.
  std::vector<SQLBIGINT> numbers(params.size());
  std::vector<SQLLEN> lengths(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const SqlParam& p = params[i];
    // ODBC numbers parameters from 1.
    const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN r;
    if (p.kind == SqlParam::Kind::Number) {
      numbers[i] = p.number;
      lengths[i] = 0;
      r = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &numbers[i], 0, &lengths[i]);
    } else {
      // A kind other than Number or Text is bound as NULL, marked by the length and not by the
      // empty string.
      texts[i] = p.kind == SqlParam::Kind::Text ? Utf16(p.text) : std::u16string();
      // Lengths are in bytes and the column size below is in characters: "abc" has length 6 and
      // size 3. The size is kept at 1 or more for empty text and NULL, since drivers may refuse 0.
      lengths[i] = p.kind == SqlParam::Kind::Text ? static_cast<SQLLEN>(texts[i].size() * 2) : SQL_NULL_DATA;
      r = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, std::max<SQLULEN>(1, texts[i].size()), 0,
                           W(texts[i]), lengths[i] < 0 ? 0 : lengths[i], &lengths[i]);
    }
    if (!SQL_SUCCEEDED(r)) {
      *error = Diagnose(SQL_HANDLE_STMT, st, "SQLBindParameter");
      return false;
    }
  }
  std::u16string text = Utf16(sql);
  SQLRETURN r = SQLExecDirectW(st, W(text), static_cast<SQLINTEGER>(text.size()));
  // SQL_NO_DATA is no failure here: an UPDATE or DELETE that matches no row returns it.
  if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) {
    *error = Diagnose(SQL_HANDLE_STMT, st, "SQLExecDirect");
    return false;
  }
  if (!each) return true;
  SQLSMALLINT columns = 0;
  SQLNumResultCols(st, &columns);
  // A statement without a result set has no columns, and fetching from it would be an error.
  while (columns > 0) {
    r = SQLFetch(st);
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r)) {
      *error = Diagnose(SQL_HANDLE_STMT, st, "SQLFetch");
      return false;
    }
    SqlRow row;
    // Columns are read in rising order, which is all that many drivers allow with SQLGetData.
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      std::u16string value;
      bool isNull = false;
      // A long text comes in pieces: each call returns what the last one left.
      for (;;) {
        char16_t buf[2048];
        SQLLEN got = 0;
        r = SQLGetData(st, c, SQL_C_WCHAR, buf, sizeof buf, &got);
        // Nothing is left of this column; the pieces already gathered are the whole value.
        if (r == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(r)) {
          *error = Diagnose(SQL_HANDLE_STMT, st, "SQLGetData");
          return false;
        }
        if (got == SQL_NULL_DATA) {
          isNull = true;
          break;
        }
        // The last unit of the buffer holds the terminating zero, so one call brings at most 2047
        // units.
        const size_t room = sizeof buf / 2 - 1;
        // The driver reports all that was left before the call, or that it cannot tell, so a
        // larger figure means a full buffer. A text of 5000 units arrives as 2047, 2047 and 906.
        const size_t chars = got == SQL_NO_TOTAL || static_cast<size_t>(got) / 2 > room ? room : static_cast<size_t>(got) / 2;
        value.append(buf, chars);
        // A cut-off piece returns SQL_SUCCESS_WITH_INFO instead, and the loop asks for more.
        if (r == SQL_SUCCESS) break;
      }
      // Converted only once all pieces are joined, as a surrogate pair may be split between two of
      // them.
      row.push_back(isNull ? std::nullopt : std::optional<std::string>(Utf8(value.data(), value.size())));
    }
    if (!each(row)) break;
  }
  return true;
}

}  // namespace velmar
