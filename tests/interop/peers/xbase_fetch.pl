#!/usr/bin/perl
# xbase_fetch.pl INDEX - the entries of an NDX file as Perl XBase's own
# index traversal returns them (prepare_select, then fetch until it ends),
# one "key<TAB>record" line each.  Unlike xbase_leaves.pl this is what a
# program using the module reads.
use strict;
use warnings;
use XBase::Index;

my $file = shift or die "usage: xbase_fetch.pl INDEX\n";
my $index = XBase::Index->new($file) or die "xbase_fetch: " . XBase::Index->errstr;
$index->prepare_select or die "xbase_fetch: " . $index->errstr;
while (my ($key, $record) = $index->fetch) {
  print "$key\t$record\n";
}
