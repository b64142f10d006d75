; Ombrix stress images: one write pattern a game may use each frame, for
; the benchmark (scripts/bench stress), each beside an idle twin.
;
; Every image shows the same screen: both nametables filled with tiles
; 0-15 in diagonal runs, the attribute bytes giving each 32 x 32 block
; another palette, and eight sprites in a diagonal row that move right by
; one pixel a frame. The NMI copies the sprite page by DMA and sets the
; scroll. KIND (ca65 -D KIND=n) adds one pattern:
;
;    1  one palette byte a frame, in the vertical blank (an entry shown on
;       every line)
;    2  16 CHR-RAM bytes a frame into a tile nothing shows
;    3  a 30-tile column streamed into the next nametable as the picture
;       scrolls right by one pixel a frame
;    4  0x2005 written every ~25 cycles, all frame long
;    5  a nametable row rewritten all frame long (it changes every 8 frames)
;    6  a shown CHR-RAM tile rewritten all frame long (it changes every 8
;       frames)
;    7  sprite memory rewritten through 0x2004 all frame long (X and tile
;       bytes change, Y bytes keep their values)
;    8  the whole palette rewritten all frame long (one entry changes each
;       frame)
;    9  64 sprites, 8 to a line
;   10  a CPU loop that never waits
;   11  a split: the top 36 lines unscrolled, the rest scrolled by the frame
;       count
;
; KIND 0 is the image without any of these. TWIN=1 builds the idle twin
; of a kind: the same program, cycle for cycle, with the pattern's
; register writes (and reads) going to work RAM instead; the twin of 9
; shows the eight sprites of the others, the twin of 10 waits.
;
; Build: ca65 -D KIND=n -D TWIN=0|1 stress.s && ld65 -C stress.cfg -o stress.nes stress.o

.include "../registers.inc"

OAMDATA = $2004

.ifndef KIND
KIND = 0
.endif
.ifndef TWIN
TWIN = 0
.endif

K_PALETTE_BYTE = 1
K_CHR_RAM_16 = 2
K_COLUMN = 3
K_SCROLL_WRITES = 4
K_NAMETABLE = 5
K_CHR = 6
K_OAM = 7
K_PALETTE = 8
K_SPRITES_64 = 9
K_BUSY = 10
K_SPLIT = 11

CHR_RAM = (KIND = K_CHR_RAM_16) .or (KIND = K_CHR)
SCROLLS = (KIND = K_COLUMN) .or (KIND = K_SCROLL_WRITES)

; The registers the pattern writes: in the twin, work RAM at the same
; (absolute) addressing, so that both take the same cycles.
.if TWIN
W_PPUCTRL   = $0700
W_PPUSTATUS = $0701
W_OAMADDR   = $0702
W_OAMDATA   = $0703
W_PPUSCROLL = $0704
W_PPUADDR   = $0705
W_PPUDATA   = $0706
.else
W_PPUCTRL   = PPUCTRL
W_PPUSTATUS = PPUSTATUS
W_OAMADDR   = OAMADDR
W_OAMDATA   = OAMDATA
W_PPUSCROLL = PPUSCROLL
W_PPUADDR   = PPUADDR
W_PPUDATA   = PPUDATA
.endif

; 0x2000: NMI on, sprite patterns at 0x1000, background at 0x0000, step 1.
CTRL_BASE = %10001000
MASK_SHOW = %00011000

; ---------------------------------------------------------------------------
.segment "HEADER"
; iNES: 1 PRG bank of 16 KB, 1 CHR bank of 8 KB (none: 8 KB of CHR-RAM),
; vertical mirroring, mapper 0.
.if CHR_RAM
    .byte "NES", $1A, 1, 0, %00000001, %00000000
.else
    .byte "NES", $1A, 1, 1, %00000001, %00000000
.endif
    .byte 0, 0, 0, 0, 0, 0, 0, 0

; ---------------------------------------------------------------------------
.segment "ZEROPAGE"
frame:    .res 1                ; NMIs seen, wraps
nmi_done: .res 1                ; set by the NMI, cleared by the main loop
pointer:  .res 1                ; where the pattern writes next
tmp:      .res 1
counter:  .res 2                ; the busy loop's count

.segment "OAM"
oam: .res 256                   ; sprite page, copied by DMA each frame

.segment "BSS"
colours: .res 32                ; the palette the pattern of KIND 8 writes

; ---------------------------------------------------------------------------
.segment "CODE"

reset:
    sei
    cld
    ldx #$FF
    txs
    inx                         ; X = 0
    stx PPUCTRL
    stx PPUMASK
    bit PPUSTATUS
@vblank1:
    bit PPUSTATUS
    bpl @vblank1
@vblank2:
    bit PPUSTATUS
    bpl @vblank2

    ; Palette, also kept in RAM.
    lda #$3F
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldx #0
@palette:
    lda palette, x
    sta colours, x
    sta PPUDATA
    inx
    cpx #32
    bne @palette

.if CHR_RAM
    ; The sixteen tiles into both pattern tables.
    lda #$00
    jsr load_tiles
    lda #$10
    jsr load_tiles
.endif

    ; Both nametables: row r starts with tile 3r mod 16 and counts up.
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldy #0                      ; tile row 0-59 over both nametables
@row:
    tya
    sta tmp
    asl a
    clc
    adc tmp                     ; 3 x row
    ldx #32
@tile:
    and #15
    sta PPUDATA
    clc
    adc #1
    dex
    bne @tile
    iny
    cpy #30
    bne @no_attributes
    jsr write_attributes        ; end of the first nametable
@no_attributes:
    cpy #60
    bne @row
    jsr write_attributes

    ; Sprites: all below the picture, then eight in a diagonal row (or 64
    ; in eight rows of eight).
    lda #$F0
    ldx #0
@hide:
    sta oam, x
    inx
    bne @hide
.if (KIND = K_SPRITES_64) .and (TWIN = 0)
    ldx #0
@sprite:
    txa
    lsr a
    lsr a
    and #%00111000              ; 8 x (sprite number / 8)
    sta tmp
    asl a
    adc tmp                     ; 24 x (sprite number / 8)
    adc #16
    sta oam, x                  ; Y
    txa
    asl a
    asl a
    asl a                       ; 32 x (sprite number mod 8), wraps
    sta oam + 3, x              ; X
    txa
    lsr a
    lsr a
    and #15
    sta oam + 1, x              ; tile
    and #3
    sta oam + 2, x              ; palette
    inx
    inx
    inx
    inx
    bne @sprite
.else
    ldx #0
    ldy #0
@sprite:
    tya
    asl a
    asl a
    sta tmp
    asl a
    asl a
    adc tmp                     ; 20 x sprite number
    adc #40
    sta oam, x                  ; Y
    sta oam + 3, x              ; X
    tya
    sta oam + 1, x              ; tile
    and #3
    sta oam + 2, x              ; palette
    inx
    inx
    inx
    inx
    iny
    cpy #8
    bne @sprite
.endif

    lda #CTRL_BASE
    sta PPUCTRL
    lda #MASK_SHOW
    sta PPUMASK

; ---------------------------------------------------------------------------
; The main loop: the patterns that run all frame long, or a wait for the
; next NMI.
main:
.if KIND = K_SCROLL_WRITES
@loop:
    bit W_PPUSTATUS             ; 4 cycles
    lda frame                   ; 3
    sta W_PPUSCROLL             ; 4
    nop                         ; 10
    nop
    nop
    nop
    nop
    lda #0                      ; 2
    sta W_PPUSCROLL             ; 4
    nop                         ; 20
    nop
    nop
    nop
    nop
    nop
    nop
    nop
    nop
    nop
    jmp @loop                   ; 3: two writes in 50 cycles

.elseif KIND = K_NAMETABLE
@loop:
    bit W_PPUSTATUS
    lda #$20
    sta W_PPUADDR
    lda pointer
    and #31
    sta tmp
    ora #$20
    sta W_PPUADDR               ; 0x2020-0x203F: tile row 1
    lda frame
    lsr a
    lsr a
    lsr a
    clc
    adc tmp
    and #15
    sta W_PPUDATA
    inc pointer
    jmp @loop

.elseif KIND = K_CHR
@loop:
    bit W_PPUSTATUS
    lda #$00
    sta W_PPUADDR
    lda pointer
    and #15
    sta tmp
    ora #$F0
    sta W_PPUADDR               ; 0x00F0-0x00FF: tile 15
    lda frame
    lsr a
    lsr a
    lsr a
    clc
    adc tmp
    sta W_PPUDATA
    inc pointer
    jmp @loop

.elseif KIND = K_OAM
@loop:
    ldx pointer
    stx W_OAMADDR
    lda oam, x
    sta W_OAMDATA
    inc pointer
    jmp @loop

.elseif KIND = K_PALETTE
@loop:
    bit W_PPUSTATUS
    lda #$3F
    sta W_PPUADDR
    lda #$00
    sta W_PPUADDR
    ldx #0
@entry:
    lda colours, x
    sta W_PPUDATA
    inx
    cpx #32
    bne @entry
    jmp @loop

.elseif (KIND = K_BUSY) .and (TWIN = 0)
@loop:
    inc counter
    bne @low
    inc counter + 1
@low:
    lda counter
    eor counter + 1
    sta tmp
    jmp @loop

.elseif KIND = K_SPLIT
@loop:
    lda nmi_done
    beq @loop
    lda #0
    sta nmi_done
    ; About 36 lines into the picture (the vertical blank's 2373 cycles,
    ; then 113 a line): the scroll for the rest.
    ldx #5
    ldy #0
@delay:
    dey
    bne @delay
    dex
    bne @delay
    bit W_PPUSTATUS
    lda frame
    sta W_PPUSCROLL
    lda #0
    sta W_PPUSCROLL
    jmp @loop

.else
@loop:
    lda nmi_done
    beq @loop
    lda #0
    sta nmi_done
    jmp @loop
.endif

; ---------------------------------------------------------------------------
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

.if KIND = K_PALETTE_BYTE
    ; Entry 1 of background palette 3, a new colour each frame.
    bit W_PPUSTATUS
    lda #$3F
    sta W_PPUADDR
    lda #$0D
    sta W_PPUADDR
    lda frame
    and #$0F
    ora #$10
    sta W_PPUDATA

.elseif KIND = K_CHR_RAM_16
    ; Tile 0xF0 of the background's table, which no nametable entry holds.
    bit W_PPUSTATUS
    lda #$0F
    sta W_PPUADDR
    lda #$00
    sta W_PPUADDR
    ldx #0
@pattern:
    txa
    clc
    adc frame
    sta W_PPUDATA
    inx
    cpx #16
    bne @pattern

.elseif KIND = K_COLUMN
    ; The column just right of the picture, in the second nametable: the
    ; tiles of a new column each 8 frames.
    lda #(CTRL_BASE | %00000100)
    sta W_PPUCTRL               ; step 32
    bit W_PPUSTATUS
    lda #$24
    sta W_PPUADDR
    lda frame
    lsr a
    lsr a
    lsr a
    sta tmp
    clc
    adc #1
    and #31
    sta W_PPUADDR
    lda tmp
    ldx #30
@column:
    and #15
    sta W_PPUDATA
    clc
    adc #5
    dex
    bne @column

.elseif KIND = K_PALETTE
    ; Entry 1 of background palette 3 in the RAM copy.
    lda frame
    and #$0F
    ora #$10
    sta colours + 13
.endif

    ; Scroll and control, after a status read resets the write toggle.
    bit PPUSTATUS
.if SCROLLS
    lda frame
.else
    lda #0
.endif
    sta PPUSCROLL
    lda #0
    sta PPUSCROLL
    lda #CTRL_BASE
    sta PPUCTRL

    ; Every sprite one pixel to the right.
    ldx #0
@move:
    inc oam + 3, x
    inx
    inx
    inx
    inx
    bne @move

    inc frame
    lda #1
    sta nmi_done
    pla
    tay
    pla
    tax
    pla
irq:
    rti

.include "../attributes.inc"

.if CHR_RAM
; The 256 bytes of tiles to the pattern table whose high address byte is
; in A.
load_tiles:
    sta PPUADDR
    lda #$00
    sta PPUADDR
    tax
@byte:
    lda tiles, x
    sta PPUDATA
    inx
    bne @byte
    rts
.endif

; ---------------------------------------------------------------------------
.segment "RODATA"
palette:
    .byte $0F, $01, $11, $21,  $0F, $06, $16, $26,  $0F, $09, $19, $29,  $0F, $04, $14, $24
    .byte $0F, $30, $27, $17,  $0F, $30, $2A, $1A,  $0F, $30, $22, $12,  $0F, $30, $25, $15

; Tiles 0-15: two bit planes of stripes and checks that differ by tile.
.macro sixteen_tiles
.repeat 16, t
.repeat 8, r
    .byte <((t * 37 + r * 11) ^ (r * 16))
.endrepeat
.repeat 8, r
    .byte <((t * 53 + r * 29) ^ (t * 8))
.endrepeat
.endrepeat
.endmacro

.if CHR_RAM
tiles:
    sixteen_tiles
.endif

; ---------------------------------------------------------------------------
.segment "VECTORS"
    .word nmi, reset, irq

; ---------------------------------------------------------------------------
.if .not CHR_RAM
.segment "CHARS"
    sixteen_tiles
    .res $1000 - 256, $00
    sixteen_tiles
    .res $1000 - 256, $00
.endif
