#!/usr/bin/perl
# xbase_write.pl DBF < JSON - Perl XBase creates a table and appends records.
# JSON: {"fields": [[name, type, width, decimals], ...], "records": [[...]]}
# with dates as YYYYMMDD text, logicals as "T"/"F"/null, memo texts as text.
# A table with a memo field gets a dBASE III memo file beside it.
use strict;
use warnings;
use XBase;
use JSON::PP;

my $file = shift or die "usage: xbase_write.pl DBF < JSON\n";
my $request = decode_json(do { local $/; <STDIN> });
my @fields = @{ $request->{'fields'} };
my $table = XBase->create(
  name => $file,
  field_names => [map { $_->[0] } @fields],
  field_types => [map { $_->[1] } @fields],
  field_lengths => [map { $_->[2] } @fields],
  field_decimals => [map { $_->[3] } @fields],
) or die "xbase_write: " . XBase->errstr;
my $n = 0;
for my $record (@{ $request->{'records'} }) {
  $table->set_record($n++, @$record) or die "xbase_write: " . $table->errstr;
}
$table->close or die "xbase_write: " . $table->errstr;
