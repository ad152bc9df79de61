#!/usr/bin/perl
# xbase_fetch.pl INDEX - the entries of an NDX or NTX file as Perl XBase's own
# index traversal returns them (prepare_select, then fetch until it ends),
# one "key<TAB>record" line each.  Unlike xbase_leaves.pl this is what a
# program using the module reads: an index whose interior entries the
# module misreads shows here as repeated or missing entries.  A table
# cursor over the index (prepare_select_with_index) returns the very same
# record sequence, repeats included (compared once on unique and
# duplicate-key indexes, inserted and rebuilt), so this one traversal
# stands for both and also shows the keys.
use strict;
use warnings;
use XBase::Index;

my $file = shift or die "usage: xbase_fetch.pl INDEX\n";
# The module needs to be told that NTX keys are characters.
my @opts = $file =~ /\.ntx$/i ? (type => 'char') : ();
my $index = XBase::Index->new($file, @opts) or die "xbase_fetch: " . XBase::Index->errstr;
$index->prepare_select or die "xbase_fetch: " . $index->errstr;
while (my ($key, $record) = $index->fetch) {
  print "$key\t$record\n";
}
