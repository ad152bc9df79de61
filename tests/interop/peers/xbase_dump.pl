#!/usr/bin/perl
# xbase_dump.pl DBF - a table as Perl XBase reads it, printed as JSON:
# {"fields": [[name, type, width, decimals], ...],
#  "records": [{"deleted": bool, "values": [...]}, ...]}
# Values are as the module returns them (numbers as numbers, dates as
# YYYYMMDD text, memo fields as their text, undefined as null).
use strict;
use warnings;
use XBase;
use JSON::PP;

my $file = shift or die "usage: xbase_dump.pl DBF\n";
my $table = XBase->new($file) or die "xbase_dump: " . XBase->errstr;
my @names = $table->field_names;
my @types = $table->field_types;
my @lens = $table->field_lengths;
my @decs = $table->field_decimals;
my @fields = map { [$names[$_], $types[$_], $lens[$_] + 0, ($decs[$_] // 0) + 0] } 0 .. $#names;
my @records;
for my $r (0 .. $table->last_record) {
  my ($deleted, @values) = $table->get_record($r);
  die "xbase_dump: record $r: " . $table->errstr unless defined $deleted;
  push @records, { deleted => ($deleted ? JSON::PP::true : JSON::PP::false),
                   values => \@values };
}
$table->close;
print JSON::PP->new->canonical->encode({ fields => \@fields, records => \@records }), "\n";
