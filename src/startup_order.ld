/* The installer's start-up code, and the data it reads, together at the start of the text
   and of the read-only data: the objects whose code runs from the start of the program to
   its window shown and idle (as valgrind --tool=callgrind lists them): the C runtime's
   start (with the parts of the C library and of libgcc linked in, which run the
   initialisers and register the unwind tables), the static initialisers, main and the
   window, the toolkit's objects that show and draw it, and the C++ library's operator new
   and delete. The kernel maps a program's pages in blocks of 64 KiB around each page it
   touches (fault-around), so that the 30 pages or so run at start-up, spread over the
   toolkit's and the C++ library's code among what the installer needs only later (the
   file chooser, the dialogs, the installation itself), made six or seven such blocks
   (some 400 KiB resident) where together they make two or three. An object left off the
   list costs only memory; a name that matches no object changes nothing. Added to the
   default linker script (INSERT), for the installer alone. */
SECTIONS
{
  .text.startup_first :
  {
    *crt1.o(.text .text.*)
    *crtbegin*.o(.text .text.*)
    *libc_nonshared.a:*(.text .text.*)
    *libgcc_eh.a:unwind-dw2-fde*.o(.text .text.*)
    *(.text.startup .text.startup.*)
    *main.cxx.o(.text .text.*)
    *gui.cxx.o(.text .text.*)
    *old_glibc.cxx.o(.text .text.*)
    *libfltk.a:Fl.o(.text .text.*)
    *libfltk.a:Fl_Box.o(.text .text.*)
    *libfltk.a:Fl_Button.o(.text .text.*)
    *libfltk.a:Fl_Check_Button.o(.text .text.*)
    *libfltk.a:Fl_Double_Window.o(.text .text.*)
    *libfltk.a:Fl_Group.o(.text .text.*)
    *libfltk.a:Fl_Input.o(.text .text.*)
    *libfltk.a:Fl_Input_.o(.text .text.*)
    *libfltk.a:Fl_Light_Button.o(.text .text.*)
    *libfltk.a:Fl_Pixmap.o(.text .text.*)
    *libfltk.a:Fl_Preferences.o(.text .text.*)
    *libfltk.a:Fl_Widget.o(.text .text.*)
    *libfltk.a:Fl_Window.o(.text .text.*)
    *libfltk.a:Fl_visual.o(.text .text.*)
    *libfltk.a:Fl_x.o(.text .text.*)
    *libfltk.a:fl_ask.o(.text .text.*)
    *libfltk.a:fl_boxtype.o(.text .text.*)
    *libfltk.a:fl_color.o(.text .text.*)
    *libfltk.a:fl_draw.o(.text .text.*)
    *libfltk.a:fl_draw_image.o(.text .text.*)
    *libfltk.a:fl_draw_pixmap.o(.text .text.*)
    *libfltk.a:fl_font.o(.text .text.*)
    *libfltk.a:fl_labeltype.o(.text .text.*)
    *libfltk.a:fl_line_style.o(.text .text.*)
    *libfltk.a:fl_plastic.o(.text .text.*)
    *libfltk.a:fl_rect.o(.text .text.*)
    *libfltk.a:screen_xywh.o(.text .text.*)
    *libfltk.a:flstring.o(.text .text.*)
    *libstdc++.a:new_op.o(.text .text.*)
    *libstdc++.a:new_opv.o(.text .text.*)
    *libstdc++.a:del_op.o(.text .text.*)
    *libstdc++.a:del_opv.o(.text .text.*)
  }
}
INSERT BEFORE .text;

SECTIONS
{
  .rodata.startup_first :
  {
    *main.cxx.o(.rodata .rodata.*)
    *gui.cxx.o(.rodata .rodata.*)
    *old_glibc.cxx.o(.rodata .rodata.*)
    *libfltk.a:Fl.o(.rodata .rodata.*)
    *libfltk.a:Fl_Box.o(.rodata .rodata.*)
    *libfltk.a:Fl_Button.o(.rodata .rodata.*)
    *libfltk.a:Fl_Check_Button.o(.rodata .rodata.*)
    *libfltk.a:Fl_Double_Window.o(.rodata .rodata.*)
    *libfltk.a:Fl_Group.o(.rodata .rodata.*)
    *libfltk.a:Fl_Input.o(.rodata .rodata.*)
    *libfltk.a:Fl_Input_.o(.rodata .rodata.*)
    *libfltk.a:Fl_Light_Button.o(.rodata .rodata.*)
    *libfltk.a:Fl_Pixmap.o(.rodata .rodata.*)
    *libfltk.a:Fl_Preferences.o(.rodata .rodata.*)
    *libfltk.a:Fl_Widget.o(.rodata .rodata.*)
    *libfltk.a:Fl_Window.o(.rodata .rodata.*)
    *libfltk.a:Fl_visual.o(.rodata .rodata.*)
    *libfltk.a:Fl_x.o(.rodata .rodata.*)
    *libfltk.a:fl_ask.o(.rodata .rodata.*)
    *libfltk.a:fl_boxtype.o(.rodata .rodata.*)
    *libfltk.a:fl_color.o(.rodata .rodata.*)
    *libfltk.a:fl_draw.o(.rodata .rodata.*)
    *libfltk.a:fl_draw_image.o(.rodata .rodata.*)
    *libfltk.a:fl_draw_pixmap.o(.rodata .rodata.*)
    *libfltk.a:fl_font.o(.rodata .rodata.*)
    *libfltk.a:fl_labeltype.o(.rodata .rodata.*)
    *libfltk.a:fl_line_style.o(.rodata .rodata.*)
    *libfltk.a:fl_plastic.o(.rodata .rodata.*)
    *libfltk.a:fl_rect.o(.rodata .rodata.*)
    *libfltk.a:screen_xywh.o(.rodata .rodata.*)
    *libfltk.a:flstring.o(.rodata .rodata.*)
    *libstdc++.a:new_op.o(.rodata .rodata.*)
    *libstdc++.a:new_opv.o(.rodata .rodata.*)
    *libstdc++.a:del_op.o(.rodata .rodata.*)
    *libstdc++.a:del_opv.o(.rodata .rodata.*)
  }
}
INSERT AFTER .rodata;
