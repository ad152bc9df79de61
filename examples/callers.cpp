// callers.cpp - a table of callers with notes in a memo field and an index
// over their names: fill it, find a caller, delete one, pack the table.
#include <filelib/filelib.hpp>

#include <chrono>
#include <iostream>

int main() try {
  using namespace filelib;
  using namespace std::chrono;
  Table table = Table::create(
      "callers.dbf", {{"NAME", 'C', 20}, {"CALLS", 'N', 6}, {"SINCE", 'D', 8}, {"NOTES", 'M', 10}});
  Index byName = Index::create("callers.ndx", table, "UPPER(NAME)", true);
  table.attach(byName);  // appends, writes and the pack keep it in step

  struct Caller {
    const char *name;
    int calls;
    year_month_day since;
    const char *notes;
  };
  for (const Caller &c : {Caller{"Night Owl", 120, 1994y / 3 / 1, "Runs the ham radio echo."},
                          Caller{"Acme", 7, 1995y / 11 / 20, "Asks for a ratio waiver.\nTwice."},
                          Caller{"Kilroy", 311, 1993y / 6 / 5, "Was here."}}) {
    Record r = table.blank();
    r["name"] = c.name;
    r["calls"] = c.calls;
    r["since"] = c.since;
    r["notes"] = c.notes;
    table.append(r);
  }

  auto found = byName.seek("KIL");  // the first name from "KIL" on
  Record kilroy = table.read(found->recno);
  std::cout << kilroy["NAME"].as<std::string>() << ": " << kilroy["CALLS"].as<std::int64_t>()
            << " calls since " << int(kilroy["SINCE"].as<year_month_day>().year()) << '\n';

  table.erase(byName.seek("ACME")->recno);  // marked deleted; its entry stays until the pack
  table.pack();
  for (const auto &[key, recno] : byName) {
    Record r = table.read(recno);
    std::cout << recno << ' ' << r["NAME"].as<std::string>() << " - "
              << r["NOTES"].as<std::string>() << '\n';
  }
  byName.close();
  table.close();
} catch (const filelib::Error &e) {
  std::cerr << "callers: " << e.what() << '\n';
  return 1;
}
