# Sourced by the label benchmarks: draw_labels DIR draws three labels in
# PostScript, in dots, and renders them with Ghostscript anti-aliased at 300
# dpi, as a PDF or PostScript job reaches the printer: DIR/ship.png (a
# shipping label, 800 x 1000 dots: text from 6 to 14 pt, hairlines, a
# barcode), DIR/receipt.png (576 x 900) and DIR/logo.png (800 x 600, a logo
# with grey boxes).

draw_labels() {
    draw_dir=$1
    # render NAME WIDTH HEIGHT: $draw_dir/NAME.ps (drawn in dots) to $draw_dir/NAME.png.
    render() {
        gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r300 -dTextAlphaBits=4 -dGraphicsAlphaBits=4 \
            -g"$2x$3" -sOutputFile="$draw_dir/$1.png" "$draw_dir/$1.ps"
    }

    # A barcode of bars 2.6 and 5.2 dots wide from a fixed pattern, so that its
    # edges fall between dots: barcode X Y HEIGHT.
    barcode_ps='/barcode { /h exch def /y exch def /x exch def
      [1 2 1 1 2 1 2 2 1 1 1 2 1 2 2 1 1 1 2 1 1 2 2 1 2 1 1 1 2 2 1 2 1 1 2 1 1 2 1 2]
      { /n exch def x y 2.6 n mul h rectfill /x x 2.6 n mul add 2.6 add def } forall } def'

    cat > "$draw_dir/ship.ps" <<PS
%!PS
0.24 0.24 scale
$barcode_ps
/Helvetica-Bold findfont 60 scalefont setfont 40 920 moveto (SHIP TO) show
/Helvetica findfont 42 scalefont setfont
40 860 moveto (Jane Example) show 40 815 moveto (12 Harbour Road, Unit 4) show
40 770 moveto (Northtown NT 40213) show
4 setlinewidth 30 740 moveto 770 740 lineto stroke
1.3 setlinewidth 30 728.5 moveto 770 728.5 lineto stroke
/Helvetica findfont 25 scalefont setfont
40 690 moveto (Order 4471-2209-18  Weight 1.2 kg  Parcel 1 of 1  Service: Standard) show
40 660 moveto (Return to: Quill Parcels, 9 Mill Lane, Southby SB1 7QQ if undelivered) show
/Times-Roman findfont 25 scalefont setfont
40 630 moveto (Handle with care. Keep dry. This side up. Signature not required.) show
60.3 380 200 barcode
/Courier findfont 34 scalefont setfont 80 340 moveto (4471 2209 18) show
/Helvetica-Bold findfont 120 scalefont setfont 420 420 moveto (NT-4) show
0.8 setlinewidth 420 380 moveto 760 300 lineto stroke
/Helvetica findfont 18 scalefont setfont 40 250 moveto (Printed by Quill. Tracking at quill.example/track, reference NT4-QX.) show
showpage
PS
    render ship 800 1000

    cat > "$draw_dir/receipt.ps" <<PS
%!PS
0.24 0.24 scale
$barcode_ps
/Helvetica-Bold findfont 50 scalefont setfont 150 820 moveto (CORNER CAFE) show
/Courier findfont 33 scalefont setfont
30 760 moveto (Flat white        3.20) show
30 725 moveto (Oat milk          0.40) show
30 690 moveto (Almond croissant  2.95) show
30 655 moveto (Still water 500ml 1.50) show
[6 4] 0 setdash 2 setlinewidth 30 635 moveto 546 635 lineto stroke [] 0 setdash
/Courier-Bold findfont 40 scalefont setfont 30 595 moveto (TOTAL        8.05) show
/Courier findfont 25 scalefont setfont
30 555 moveto (Card ****4821  Auth 09A77C) show
30 528 moveto (13/12/2026 09:41  Till 2  Op 7) show
/Helvetica findfont 21 scalefont setfont 30 490 moveto (Thank you! Keep this receipt as proof of purchase.) show
80.4 300 150 barcode
showpage
PS
    render receipt 576 900

    cat > "$draw_dir/logo.ps" <<PS
%!PS
0.24 0.24 scale
12 setlinewidth 140 440 100 0 360 arc stroke
/Helvetica-Bold findfont 130 scalefont setfont 270 395 moveto (QUILL) show
/Helvetica findfont 30 scalefont setfont 275 350 moveto (Labels that print right) show
0.25 setgray 40 60 180 120 rectfill
0.5 setgray 300 60 180 120 rectfill
0.75 setgray 560 60 180 120 rectfill
0 setgray /Helvetica findfont 25 scalefont setfont
90 30 moveto (75% grey) show 350 30 moveto (50% grey) show 610 30 moveto (25% grey) show
showpage
PS
    render logo 800 600
}
