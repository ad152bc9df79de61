#!/usr/bin/perl
# xbase_select.pl DBF INDEX - the records of a table in the order of an
# index, by Perl XBase's ordinary traversal (prepare_select_with_index and
# fetch), one record number per line.  An index whose interior entries the
# module misreads shows here as repeated or missing records.
use strict;
use warnings;
use XBase;

my ($dbf, $index) = @ARGV;
die "usage: xbase_select.pl DBF INDEX\n" unless defined $index;
my $table = XBase->new($dbf) or die "xbase_select: " . XBase->errstr;
my $cursor = $table->prepare_select_with_index($index) or die "xbase_select: " . $table->errstr;
while (my @values = $cursor->fetch) {
  print $cursor->last_fetched + 1, "\n";
}
