#!/usr/bin/perl
# xbase_leaves.pl INDEX - the entries of an NDX or NTX file in key order, one
# "key<TAB>record" line each, found by walking the leaves of the pages that
# Perl XBase decodes (left to right, depth first).  The module's own fetch
# is not used: it repeats the separator keys of trees of three or more
# levels when interior entries carry record numbers.
use strict;
use warnings;
use XBase::Index;

my $file = shift or die "usage: xbase_leaves.pl INDEX\n";
my @opts = $file =~ /\.ntx$/i ? (type => 'char') : ();
my $index = XBase::Index->new($file, @opts) or die "xbase_leaves: " . XBase::Index->errstr;
my $root = $index->{'start_page'};
my $seen = 0;
my $total = int((-s $file) / $index->{'record_len'});

sub walk {
  my ($num, $depth) = @_;
  die "xbase_leaves: tree deeper than 32 levels\n" if $depth > 32;
  die "xbase_leaves: more page visits than pages\n" if ++$seen > $total + 1;
  my $page = $index->get_record($num) or die "xbase_leaves: cannot read page $num\n";
  my $lefts = $page->{'lefts'};
  if (defined $lefts->[0]) {
    walk($_, $depth + 1) for grep { defined } @$lefts;
    return;
  }
  my $keys = $page->{'keys'};
  for my $i (0 .. $#$keys) {
    print "$keys->[$i]\t$page->{'values'}[$i]\n";
  }
}

walk($root, 1);
