// The banner "VORTILAN", 178 x 25 grey levels as packed XPM data.
// Written by tools/make_banner.py; change the picture there.
// clang-format off
static const char *idata_zek[] = {
"178 25 -38 1",
"!\000\000\000\"\005\005\005#\012\012\012$\020\020\020%\025\025\025&\032\032\032'\037\037\037(\044\044\044)\052\052\052*\057\057\057+\064\064\064,\071\071\071-\076\076\076.\103\103\103/\111\111\1110\116\116\1161\123\123\1232\130\130\1303\135\135\1354\143\143\1435\150\150\1506\155\155\1557\162\162\1628\167\167\1679\175\175\175:\202\202\202;\207\207\207<\214\214\214=\221\221\221>\226\226\226\?\234\234\234@\241\241\241A\246\246\246B\253\253\253C\260\260\260D\266\266\266E\273\273\273F\300\300\300",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@@@@@@@AAAAAAAAAAABBBBBBBBBBBBCCCCCCCCCCCDDDDDDDDDDDEEEEEEEEEEEFFFFFFFFFFFEEEEEEEEEEEDDDDDDDDDDDCCCCCCCCCCCBBBBBBBBBBBBAAAAAAAAAAA@@@@@@@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@@@@@@@AAAAAAAAAAABBBBBBBBBBBBCCCCCCCCCCCDDDDDDDDDDDEEEEEEEEEEEFFFFFFFFFFFEEEEEEEEEEEDDDDDDDDDDDCCCCCCCCCCCBBBBBBBBBBBBAAAAAAAAAAA@@@@@@@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@%%%@@@AAAAAA%%%AABBB%%%%%%%%%CCCCC%%%%%%%%%%%%DDDDD%%%%%%%%%%%%%%%FFFFF%%%%%%%%%EEEED%%%DDDDDDDCCCCCCCCCC%%%%%%%%%BBBBA%%%AAAAAAA@@%%%@@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@%%%9@@AAAAAA%%%9ABBB%%%%%%%%%9CCCC%%%%%%%%%%%%9DDDD%%%%%%%%%%%%%%%9FFFF%%%%%%%%%9EEED%%%9DDDDDDCCCCCCCCCC%%%%%%%%%9BBBA%%%9AAAAAA@@%%%9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@%%%9@@AAAAAA%%%9ABBB%%%%%%%%%9CCCC%%%%%%%%%%%%9DDDD%%%%%%%%%%%%%%%9FFFF%%%%%%%%%9EEED%%%9DDDDDDCCCCCCCCCC%%%%%%%%%9BBBA%%%9AAAAAA@@%%%9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@&&&9@@AAAAAA&&&9A&&&B99999999&&&CC&&&999999999&&&DDE99999&&&9999999FFFFF99&&&9999EEED&&&9DDDDDDCCCCCCC&&&C99999999&&&BA&&&&&&AAAA@@&&&9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@&&&9@@AAAAAA&&&9A&&&9BBBBBBBB&&&9C&&&9CCDDDDDD&&&9DEEEEEE&&&9EFFFFFFFFFFFE&&&9EEEEEED&&&9DDDDDDCCCCCCC&&&9BBBBBBBB&&&9A&&&&&&9AAA@@&&&9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@&&&9@@AAAAAA&&&9A&&&9BBBBBBBB&&&9C&&&9CCDDDDDD&&&9DEEEEEE&&&9EFFFFFFFFFFFE&&&9EEEEEED&&&9DDDDDDCCCCCCC&&&9BBBBBBBB&&&9A&&&&&&9AAA@@&&&9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@'''9@@AAAAAA'''9A'''9BBBBBBBB'''9C'''9CCDDDDDD'''9DEEEEEE'''9EFFFFFFFFFFFE'''9EEEEEED'''9DDDDDDCCCCCCC'''9BBBBBBBB'''9A'''999'''A@@'''9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@'''9@@AAAAAA'''9A'''9BBBBBBBB'''9C'''9CCDDDDDD'''9DEEEEEE'''9EFFFFFFFFFFFE'''9EEEEEED'''9DDDDDDCCCCCCC'''9BBBBBBBB'''9A'''9AA'''9@@'''9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@'''9@@AAAAAA'''9A'''9BBBBBBBB'''9C'''9CCDDDDDD'''9DEEEEEE'''9EFFFFFFFFFFFE'''9EEEEEED'''9DDDDDDCCCCCCC'''9BBBBBBBB'''9A'''9AA'''9@@'''9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@(((9@@AAAAAA(((9A(((9BBBBBBBB(((9C((((((((((((D999DEEEEEE(((9EFFFFFFFFFFFE(((9EEEEEED(((9DDDDDDCCCCCCC(((((((((((((((9A(((9AAA99((((((9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@(((9@@AAAAAA(((9A(((9BBBBBBBB(((9C((((((((((((9DDDDEEEEEE(((9EFFFFFFFFFFFE(((9EEEEEED(((9DDDDDDCCCCCCC(((((((((((((((9A(((9AAAAA((((((9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@(((9@@AAAAAA(((9A(((9BBBBBBBB(((9C((((((((((((9DDDDEEEEEE(((9EFFFFFFFFFFFE(((9EEEEEED(((9DDDDDDCCCCCCC(((((((((((((((9A(((9AAAAA((((((9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@@99)))AAA)))A999A)))9BBBBBBBB)))9C)))999)))9999DDDDEEEEEE)))9EFFFFFFFFFFFE)))9EEEEEED)))9DDDDDDCCCCCCC)))999999999)))9A)))9AAAAAA99)))9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@@@@)))9AA)))9AAAA)))9BBBBBBBB)))9C)))9CC)))9DDDDDDDEEEEEE)))9EFFFFFFFFFFFE)))9EEEEEED)))9DDDDDDCCCCCCC)))9BBBBBBBB)))9A)))9AAAAAA@@)))9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@@@@)))9AA)))9AAAA)))9BBBBBBBB)))9C)))9CC)))9DDDDDDDEEEEEE)))9EFFFFFFFFFFFE)))9EEEEEED)))9DDDDDDCCCCCCC)))9BBBBBBBB)))9A)))9AAAAAA@@)))9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@@@@***9AA***9AAAA***9BBBBBBBB***9C***9CCD99***DDDDDEEEEEE***9EFFFFFFFFFFFE***9EEEEEED***9DDDDDDCCCCCCC***9BBBBBBBB***9A***9AAAAAA@@***9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@@@@***9AA***9AAAA***9BBBBBBBB***9C***9CCDDD***9DDDDEEEEEE***9EFFFFFFFFFFFE***9EEEEEED***9DDDDDDCCCCCCC***9BBBBBBBB***9A***9AAAAAA@@***9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@@@@***9AA***9AAAA***9BBBBBBBB***9C***9CCDDD***9DDDDEEEEEE***9EFFFFFFFFFFFE***9EEEEEED***9DDDDDDCCCCCCC***9BBBBBBBB***9A***9AAAAAA@@***9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@@@@@99+++A999AAAAB99+++++++++C999C+++9CCDDDD99+++DDEEEEEE+++9EFFFFFFFFF+++++++++EEEED+++++++++++++++CC+++9BBBBBBBB+++9A+++9AAAAAA@@+++9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@@@@@@@+++9AAAAAAABBB+++++++++9CCCC+++9CCDDDDDD+++9DEEEEEE+++9EFFFFFFFFF+++++++++9EEED+++++++++++++++9C+++9BBBBBBBB+++9A+++9AAAAAA@@+++9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@@@@@@@+++9AAAAAAABBB+++++++++9CCCC+++9CCDDDDDD+++9DEEEEEE+++9EFFFFFFFFF+++++++++9EEED+++++++++++++++9C+++9BBBBBBBB+++9A+++9AAAAAA@@+++9@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@@@@@@@A999AAAAAAABBBB999999999CCCCC999CCDDDDDDD999DEEEEEEE999EFFFFFFFFFF999999999EEEDD999999999999999CC999BBBBBBBBB999AA999AAAAAA@@@999@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>",
">>>>>>\?\?\?\?\?\?\?\?\?\?\?@@@@@@@@@@@AAAAAAAAAAABBBBBBBBBBBBCCCCCCCCCCCDDDDDDDDDDDEEEEEEEEEEEFFFFFFFFFFFEEEEEEEEEEEDDDDDDDDDDDCCCCCCCCCCCBBBBBBBBBBBBAAAAAAAAAAA@@@@@@@@@@@\?\?\?\?\?\?\?\?\?\?\?>>>>>"
};
