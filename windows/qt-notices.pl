# qt-notices.pl SOURCE DIR...: the notices of the code of others that each DIR
# of Qt's source SOURCE holds, as its qt_attribution.json gives them (JSON
# with line breaks in its strings), each with its licence's whole text, for
# the Windows zip, whose programs link that code statically.
use strict;
use warnings;
use JSON::PP;

my $json = JSON::PP->new->loose->relaxed;
my $source = shift;
for my $dir (@ARGV) {
    my $file = "$source/$dir/qt_attribution.json";
    open my $in, '<:encoding(UTF-8)', $file or die "qt-notices: no $file\n";
    my $data = $json->decode(do { local $/; <$in> });
    for my $part (ref $data eq 'ARRAY' ? @$data : $data) {
        print '=' x 76, "\n", $part->{Name}, ($part->{Version} ? " $part->{Version}" : ''), "\n";
        print "$part->{QtUsage}\n" if $part->{QtUsage};
        print "License: $part->{License}\n" if $part->{License};
        print "$part->{Copyright}\n" if $part->{Copyright};
        my @licences = $part->{LicenseFiles} ? @{$part->{LicenseFiles}} : ($part->{LicenseFile} // ());
        for my $licence (@licences) {
            my $path = "$source/$dir/$licence";
            open my $text, '<:encoding(UTF-8)', $path or die "qt-notices: no $path, which $file names\n";
            print "\n", do { local $/; <$text> } =~ s/\s*\z/\n/r;
        }
        print "\n";
    }
}
