#!/usr/bin/perl
# What Debian's Perl XBase::Index (libdbd-xbase-perl) reads from an .MDX
# file: for each tag named (all tags when none is), a line "TAG NAME", then
# one line per entry in the order the reader walks them: the key bytes in
# hex and the record number. A file or tag it cannot read ends the script
# with a message and status 1.
use strict;
use warnings;
use XBase::Index;

my ($file, @tags) = @ARGV;
die "usage: xbase_index_dump.pl FILE.MDX [TAG]...\n" unless defined $file;
unless (@tags) {
  my $index = XBase::Index->new($file) or die "XBase::Index cannot open $file: " . XBase::Index->errstr . "\n";
  @tags = $index->tags;
}
for my $tag (@tags) {
  my $index = XBase::Index->new($file, 'tag' => $tag)
    or die "XBase::Index cannot open tag $tag of $file: " . XBase::Index->errstr . "\n";
  print "TAG $tag\n";
  $index->prepare_select;
  while (my ($key, $recno) = $index->fetch) {
    print unpack('H*', $key), " $recno\n";
  }
}
