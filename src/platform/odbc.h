// A connection to a database through ODBC: the driver manager is odbc32 on Windows and
// unixODBC elsewhere, the same calls on both. Text goes to and from the driver as UTF-16, so
// what the driver takes for the system's code page never touches it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmar {

// A statement's parameter: UTF-8 text, a whole number, or NULL.
struct SqlParam {
  enum class Kind { Null, Text, Number } kind = Kind::Null;
  std::string text;
  long long number = 0;
  static SqlParam Of(const std::string& s) { return {Kind::Text, s, 0}; }
  static SqlParam OfNumber(long long n) { return {Kind::Number, {}, n}; }
  static SqlParam OrNull(const std::optional<std::string>& s) { return s ? Of(*s) : SqlParam{}; }
};

using SqlRow = std::vector<std::optional<std::string>>;  // UTF-8 text of each column; nullopt: NULL

// What went wrong: SQLSTATE and the driver's words.
struct SqlError {
  std::string state, message;
  // Class 23: a constraint refused the row, a duplicate key among them.
  bool Integrity() const { return state.rfind("23", 0) == 0; }
};

class OdbcConnection {
 public:
  OdbcConnection();
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // Connects without ever prompting; `seconds` bounds the login and each statement after it.
  bool Open(const std::string& connection, int seconds, SqlError* error);
  void Close();
  bool IsOpen() const;
  // Runs `sql` (parameters as '?'); the rows it returns, if any, in `rows`.
  bool Run(const std::string& sql, const std::vector<SqlParam>& params, std::vector<SqlRow>* rows, SqlError* error);
  // The same, each row handed to `row` as it is fetched and not kept; `row` returns false to
  // stop. (What the driver holds of the result is the driver's: the PostgreSQL one keeps the
  // whole result unless the connection says UseDeclareFetch=1.)
  bool Each(const std::string& sql, const std::vector<SqlParam>& params, const std::function<bool(SqlRow&)>& row,
            SqlError* error);
  // A transaction around what runs until End: committed when `commit`, else rolled back.
  bool Begin(SqlError* error);
  bool End(bool commit, SqlError* error);

 private:
  struct Handles;
  std::unique_ptr<Handles> h_;
  int seconds_ = 5;
};

// The connection string with its password's value replaced by "***", for logs and messages.
std::string MaskPassword(const std::string& connection);
// The password the connection string holds, unquoted; "" for none.
std::string PasswordIn(const std::string& connection);
// Every secret the connection string holds, unquoted: PWD=, Password=, and the passwords of
// the PostgreSQL driver's pqopt={…} (what is handed to the server's library as it is).
std::vector<std::string> SecretsIn(const std::string& connection);
// Whether the connection string holds a password (PWD=, Password=, a password in pqopt).
bool HasPassword(const std::string& connection);
// A value opened with "{" and never closed: the rest of the string, a password added after
// it too, would be read as that value.
bool HasUnclosedBrace(const std::string& connection);
// Whether the connection string names `key` (any case).
bool Names(const std::string& connection, const std::string& key);
// The value of the first `key=…` pair (any case), unquoted.
std::optional<std::string> ValueOf(const std::string& connection, const std::string& key);
// The connection string without its `key=…` pairs (any case).
std::string Without(const std::string& connection, const std::string& key);
// The connection string for a DSN given by its bare name ("velmar" → "DSN=velmar"), with
// `password`, when not empty, added as PWD={…} (the braces quote ';' and '}' doubled).
std::string ConnectionString(const std::string& dsnOrConnection, const std::string& password);

}  // namespace velmar
