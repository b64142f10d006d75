; Ombrix demo: the image bundled with the emulator.
;
; What it shows: a night landscape 512 pixels wide, held in the two
; nametables that vertical mirroring places side by side. The left screen
; carries the title "OMBRIX DEMO" and the controls, the right one a second
; text; a grass and dirt ground, brick walls, a moon and twinkling stars run
; across both. Ombrix, a ghost made of four 8x8 sprites, floats in front.
;
; Controls:
;   arrow keys  move Ombrix, one pixel per frame, within the screen
;   Start       starts or stops the scroll: one pixel per frame to the
;               right, wrapping from the end of the right screen back to
;               the left one
;
; How it runs: the reset code sets everything up with rendering off, then
; turns on the NMI. Each NMI copies the sprite page by DMA, steps the star
; colour every 8 frames and sets the scroll (0x2005, after a 0x2002 read)
; and the nametable (0x2000 bits 0-1). The main loop waits for each NMI,
; reads the controller and prepares the next frame in RAM only.
;
; It keeps to what both Ombrix and a NES do alike: official NMOS
; 6502 opcodes, 8x8 sprites without flipping, no interrupt but NMI, sprite
; colours of 0x10 and up, and a non-zero backdrop byte (0x0F) that is also
; written to the first entry of every palette.
;
; Build: ca65 main.s && ld65 -C demo.cfg -o ombrix-demo.nes main.o

.include "registers.inc"

; 0x2000: NMI on, sprite patterns at 0x1000, background at 0x0000, VRAM
; address step 1; the scroll nametable (0 or 1) is ORed in.
CTRL_BASE = %10001000
; 0x2001: background and sprites shown. Bits 1-2 stay clear: Ombrix reads a
; set bit as "hide the left 8 columns", a NES as "show them", so with them
; clear Ombrix draws the whole width and a NES blanks the left 8 columns,
; where nothing important lies and the ghost never goes.
MASK_SHOW = %00011000

; Controller bits as read_pad leaves them.
BTN_A      = %10000000
BTN_B      = %01000000
BTN_SELECT = %00100000
BTN_START  = %00010000
BTN_UP     = %00001000
BTN_DOWN   = %00000100
BTN_LEFT   = %00000010
BTN_RIGHT  = %00000001

; Ombrix's top-left corner stays within these (inclusive): clear of the
; left 8 columns, which a NES may blank, and above the ground.
MIN_X   = 8
MAX_X   = 240
MIN_Y   = 16
MAX_Y   = 176
START_X = 120
START_Y = 144

; ---------------------------------------------------------------------------
.segment "HEADER"
; iNES: 1 PRG bank of 16 KB, 1 CHR bank of 8 KB, flags 6 = vertical
; mirroring with mapper 0, flags 7 = mapper 0; the rest is zero.
    .byte "NES", $1A, 1, 1, %00000001, %00000000
    .byte 0, 0, 0, 0, 0, 0, 0, 0

; ---------------------------------------------------------------------------
.segment "ZEROPAGE"
nmi_count: .res 1               ; frames seen by the NMI, wraps
pad:       .res 1               ; buttons held this frame
pad_prev:  .res 1               ; buttons held last frame, for new presses
fig_x:     .res 1               ; Ombrix's top-left corner on the screen
fig_y:     .res 1
scroll_x:  .res 1               ; scroll position 0-511: low 8 bits ...
scroll_nt: .res 1               ; ... and nametable 0 or 1
scrolling: .res 1               ; 1 while the playfield scrolls
anim:      .res 1               ; 0 or 4: first tile of the ghost frame
ptr:       .res 2               ; read pointer of write_vram_list

.segment "OAM"
oam: .res 256                   ; sprite page, copied by DMA in the NMI

; ---------------------------------------------------------------------------
.segment "CODE"

; Power-on and reset: quiet the machine, wait for the PPU to settle (two
; vertical blanks), fill VRAM while rendering is off, then hand the frame
; timing to the NMI.
reset:
    sei                         ; no IRQs are used
    cld
    ldx #$40
    stx $4017                   ; APU frame IRQ off
    ldx #$FF
    txs
    inx                         ; X = 0
    stx PPUCTRL                 ; NMI off, VRAM step 1
    stx PPUMASK                 ; rendering off
    stx $4010                   ; DMC IRQ off

    bit PPUSTATUS               ; drop a stale vblank flag
@vblank1:
    bit PPUSTATUS
    bpl @vblank1

    ; Zero the 2 KB of RAM (X is 0 here), then hide every sprite: Y = 0xFF
    ; puts a sprite below the picture.
    txa
@clear_ram:
    sta $0000, x
    sta $0100, x
    sta $0200, x
    sta $0300, x
    sta $0400, x
    sta $0500, x
    sta $0600, x
    sta $0700, x
    inx
    bne @clear_ram
    lda #$FF
@hide_sprites:
    sta oam, x
    inx
    bne @hide_sprites

@vblank2:
    bit PPUSTATUS
    bpl @vblank2

    ; The picture: palette, both nametables cleared, then the screen data.
    jsr load_palette
    jsr clear_nametables
    lda #<screen_data
    sta ptr
    lda #>screen_data
    sta ptr + 1
    jsr write_vram_list

    lda #START_X
    sta fig_x
    lda #START_Y
    sta fig_y
    jsr build_oam

    ; NMI on; rendering goes on just after the first NMI, so that the
    ; sprites and the scroll are in place from the first frame shown.
    lda #CTRL_BASE
    sta PPUCTRL
    jsr wait_nmi
    lda #MASK_SHOW
    sta PPUMASK

; One pass per frame, right after the NMI: input, movement, scroll and the
; sprite page that the next NMI copies. Nothing here touches the PPU.
main_loop:
    jsr wait_nmi
    jsr read_pad
    jsr move_figure
    jsr update_scroll
    jsr build_oam
    jmp main_loop

; Waits until the NMI has counted one more frame.
wait_nmi:
    lda nmi_count
@wait:
    cmp nmi_count
    beq @wait
    rts

; Strobes the controller (1, then 0 latches the buttons) and shifts in the
; eight buttons, A first, so that A ends in bit 7 and Right in bit 0.
read_pad:
    lda pad
    sta pad_prev
    lda #1
    sta JOYPAD
    lda #0
    sta JOYPAD
    ldx #8
@next_button:
    lda JOYPAD
    lsr a                       ; bit 0 is the button
    rol pad
    dex
    bne @next_button
    rts

; Moves Ombrix one pixel for each held arrow, stopping at the limits. The
; position only ever steps by 1, so testing for equality with a limit is
; enough.
move_figure:
    lda pad
    and #BTN_LEFT
    beq @not_left
    lda fig_x
    cmp #MIN_X
    beq @not_left
    dec fig_x
@not_left:
    lda pad
    and #BTN_RIGHT
    beq @not_right
    lda fig_x
    cmp #MAX_X
    beq @not_right
    inc fig_x
@not_right:
    lda pad
    and #BTN_UP
    beq @not_up
    lda fig_y
    cmp #MIN_Y
    beq @not_up
    dec fig_y
@not_up:
    lda pad
    and #BTN_DOWN
    beq @not_down
    lda fig_y
    cmp #MAX_Y
    beq @not_down
    inc fig_y
@not_down:
    rts

; A new press of Start toggles the scroll. While it runs, the position
; steps one pixel to the right; past 255 the other nametable takes over,
; so the position runs through 0-511 and wraps.
update_scroll:
    lda pad_prev
    eor #$FF
    and pad                     ; buttons pressed since last frame
    and #BTN_START
    beq @no_toggle
    lda scrolling
    eor #1
    sta scrolling
@no_toggle:
    lda scrolling
    beq @done
    inc scroll_x
    bne @done
    lda scroll_nt
    eor #1
    sta scroll_nt
@done:
    rts

; Writes Ombrix's four sprites (0-3) into the sprite page. A sprite's Y
; byte is the line above its top row. The hem swaps between the two ghost
; frames every 8 frames.
build_oam:
    lda nmi_count
    and #%00001000
    lsr a                       ; 0 or 4
    sta anim
    ldx #0                      ; offset in the sprite page
    ldy #0                      ; part of the figure
@part:
    lda fig_y
    clc
    adc part_dy, y
    sta oam, x
    lda part_tile, y
    clc
    adc anim
    sta oam + 1, x
    lda #0                      ; palette 0, no other attribute bits
    sta oam + 2, x
    lda fig_x
    clc
    adc part_dx, y
    sta oam + 3, x
    inx
    inx
    inx
    inx
    iny
    cpy #4
    bne @part
    rts

; Copies the 32 palette entries to 0x3F00-0x3F1F.
load_palette:
    bit PPUSTATUS               ; next 0x2006 write is the high byte
    lda #$3F
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldx #0
@copy:
    lda palette, x
    sta PPUDATA
    inx
    cpx #32
    bne @copy
    rts

; Zeroes 0x2000-0x27FF: both nametables with their attribute tables.
clear_nametables:
    bit PPUSTATUS
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldy #8                      ; 8 x 256 bytes
    ldx #0
@fill:
    sta PPUDATA
    inx
    bne @fill
    dey
    bne @fill
    rts

; Writes a list of VRAM records from (ptr). A record is the address (high
; byte first), a count byte and data: with bit 7 of the count clear, that
; many bytes follow and are copied; with it set, one byte follows and is
; written (count AND 0x7F) times. A high byte of 0 ends the list. ptr moves
; on after each record, so the list may be longer than 256 bytes.
write_vram_list:
    bit PPUSTATUS
@record:
    ldy #0
    lda (ptr), y
    beq @done
    sta PPUADDR
    iny
    lda (ptr), y
    sta PPUADDR
    iny
    lda (ptr), y                ; count
    iny                         ; Y on the data now
    tax                         ; sets N from bit 7 of the count
    bmi @run
@copy:
    lda (ptr), y
    sta PPUDATA
    iny
    dex
    bne @copy
    beq @next
@run:
    txa
    and #$7F
    tax
    lda (ptr), y
    iny
@repeat:
    sta PPUDATA
    dex
    bne @repeat
@next:
    tya                         ; step ptr past the record
    clc
    adc ptr
    sta ptr
    bcc @record
    inc ptr + 1
    jmp @record
@done:
    rts

; Vertical blank. Sprite DMA first (it takes a fixed slice of the blank on
; a NES), then the star colour, then the scroll and nametable, which must
; be the last PPU writes before the picture starts.
nmi:
    pha
    txa
    pha
    tya
    pha

    lda #0
    sta OAMADDR
    lda #>oam
    sta OAMDMA

    bit PPUSTATUS               ; next 0x2005/0x2006 write is a first one
    lda nmi_count
    and #%00000111
    bne @no_twinkle
    lda #$3F                    ; background palette 3, entry 1
    sta PPUADDR
    lda #$0D
    sta PPUADDR
    lda nmi_count
    lsr a
    lsr a
    lsr a
    and #%00000011
    tax
    lda twinkle, x
    sta PPUDATA
@no_twinkle:

    lda scroll_x
    sta PPUSCROLL
    lda #0
    sta PPUSCROLL
    lda scroll_nt
    ora #CTRL_BASE
    sta PPUCTRL

    inc nmi_count
    pla
    tay
    pla
    tax
    pla
    rti

; No IRQ source is ever enabled; BRK is not used.
irq:
    rti

; ---------------------------------------------------------------------------
.segment "RODATA"

; Ombrix's parts: offsets from his top-left corner and tiles of frame 0.
; The Y offsets are one less than the pixel offsets (see build_oam).
part_dx:   .byte 0, 8, 0, 8
part_dy:   .byte $FF, $FF, 7, 7
part_tile: .byte 0, 1, 2, 3

; Star colours, one step every 8 frames.
twinkle: .byte $38, $30, $38, $28

; Entry 0 of every palette is the same black (0x0F): this emulator draws
; each background palette's own entry 0 and skips sprite colours below
; 0x10, while a NES shows the backdrop for all of them.
palette:
    .byte $0F, $30, $2D, $10    ; bg 0: text white, shadow grey
    .byte $0F, $2A, $07, $17    ; bg 1: grass, dark dirt and mortar, brick
    .byte $0F, $28, $16, $30    ; bg 2: title yellow, shadow red
    .byte $0F, $38, $10, $30    ; bg 3: star (twinkles), moon grey and white
    .byte $0F, $2C, $30, $1D    ; sprite 0: Ombrix cyan, eye white, pupils
    .byte $0F, $16, $27, $30    ; sprites 1-3: unused
    .byte $0F, $1A, $2A, $3A
    .byte $0F, $12, $22, $32

; Records for write_vram_list. Positions are nametable 0 or 1, tile column
; 0-31 and tile row 0-29; attribute rows are 0-7 (32x32-pixel blocks).
.macro RECORD_HEAD nt, col, row, count
    .local addr
    addr = $2000 + nt * $400 + row * 32 + col
    .byte >addr, <addr, count
.endmacro
.macro VPUT nt, col, row, str   ; a string (its characters are tiles)
    RECORD_HEAD nt, col, row, .strlen(str)
    .byte str
.endmacro
.macro VTILE nt, col, row, tile ; one tile
    RECORD_HEAD nt, col, row, 1
    .byte tile
.endmacro
.macro VFILL nt, col, row, count, tile  ; count (1-127) times one tile
    RECORD_HEAD nt, col, row, $80 | count
    .byte tile
.endmacro
.macro VATTR nt, row, count, value      ; count attribute bytes from a row start
    RECORD_HEAD nt, $3C0 + row * 8, 0, $80 | count
    .byte value
.endmacro

; What both nametables share: attributes, ground and the palette layout.
; Attribute rows (32x32 blocks): 0-1 sky (palette 3); 2 text, its upper
; half the title (palette 2); 3 text (palette 0); 4 sky; 5 sky above,
; ground colours below for the walls (rows 22-23); 6-7 ground (palette 1).
.macro LANDSCAPE screen
    VATTR screen, 0, 16, $FF
    VATTR screen, 2, 8, $0A
    VATTR screen, 4, 8, $FF
    VATTR screen, 5, 8, $5F
    VATTR screen, 6, 16, $55
    VFILL screen, 0, 24, 32, T_GRASS
    VFILL screen, 0, 25, 96, T_DIRT
    VFILL screen, 0, 28, 64, T_DIRT
.endmacro

screen_data:
    ; Left screen: title, controls, moon, stars, one wall.
    LANDSCAPE 0
    VPUT  0, 10, 8,  "OMBRIX DEMO"
    VPUT  0, 10, 12, "ARROWS MOVE"
    VPUT  0, 9, 14,  "START SCROLLS"
    VTILE 0, 26, 4,  T_MOON
    VTILE 0, 27, 4,  T_MOON + 1
    VTILE 0, 26, 5,  T_MOON + 2
    VTILE 0, 27, 5,  T_MOON + 3
    VTILE 0, 3, 2,   T_STAR
    VTILE 0, 12, 1,  T_STAR
    VTILE 0, 23, 3,  T_STAR
    VTILE 0, 14, 4,  T_STAR
    VTILE 0, 30, 6,  T_STAR
    VTILE 0, 7, 17,  T_STAR
    VTILE 0, 18, 19, T_STAR
    VTILE 0, 27, 20, T_STAR
    VTILE 0, 20, 2,  T_BIG
    VTILE 0, 5, 5,   T_BIG
    VTILE 0, 23, 17, T_BIG
    VTILE 0, 9, 3,   T_DOT
    VTILE 0, 16, 18, T_DOT
    VTILE 0, 1, 20,  T_DOT
    VTILE 0, 30, 1,  T_DOT
    VFILL 0, 4, 22,  2, T_BRICK
    VFILL 0, 4, 23,  2, T_BRICK

    ; Right screen: second text, other stars, a longer wall.
    LANDSCAPE 1
    VPUT  1, 9, 8,   "SECOND SCREEN"
    VPUT  1, 8, 12,  "512 PIXELS WIDE"
    VPUT  1, 11, 14, "HAVE FUN!"
    VTILE 1, 2, 3,   T_STAR
    VTILE 1, 10, 1,  T_STAR
    VTILE 1, 17, 5,  T_STAR
    VTILE 1, 28, 2,  T_STAR
    VTILE 1, 5, 18,  T_STAR
    VTILE 1, 21, 20, T_STAR
    VTILE 1, 29, 17, T_STAR
    VTILE 1, 7, 6,   T_BIG
    VTILE 1, 24, 4,  T_BIG
    VTILE 1, 12, 19, T_BIG
    VTILE 1, 14, 2,  T_DOT
    VTILE 1, 31, 6,  T_DOT
    VTILE 1, 26, 18, T_DOT
    VFILL 1, 14, 22, 4, T_BRICK
    VFILL 1, 14, 23, 4, T_BRICK
    .byte 0                     ; end of the list

; ---------------------------------------------------------------------------
.segment "VECTORS"
    .word nmi, reset, irq

.include "chr.inc"
