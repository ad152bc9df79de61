// csv.cpp - prints any table as CSV in UTF-8: a line of field names, then
// one line per record that is not deleted, memo fields with their text.
#include <filelib/filelib.hpp>

#include <iostream>

static std::string quoted(std::string text) {  // RFC 4180: quote when needed
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  for (std::size_t at = 0; (at = text.find('"', at)) != std::string::npos; at += 2)
    text.insert(at, 1, '"');
  return '"' + text + '"';
}

int main(int argc, char **argv) try {
  if (argc != 2) return std::cerr << "usage: csv TABLE\n", 2;
  filelib::Table table = filelib::Table::open(argv[1]);
  for (const filelib::Field &f : table.fields())
    std::cout << (&f == &table.fields()[0] ? "" : ",") << f.name;
  std::cout << '\n';
  for (const filelib::Record &record : table.live()) {
    for (const filelib::Field &f : table.fields())
      std::cout << (&f == &table.fields()[0] ? "" : ",") << quoted(record[f.name].text());
    std::cout << '\n';
  }
  table.close();
} catch (const filelib::Error &e) {
  std::cerr << "csv: " << e.what() << '\n';
  return 1;
}
