; Ombrix status poller: a benchmark image for games that wait for the
; vertical blank by polling the status register instead of taking the NMI.
;
; What it shows: a checkered background over the whole screen and sixteen
; sprites that drift right and down by one pixel a frame, while the
; background scrolls one pixel a frame to the right.
;
; How it runs: the NMI stays off. The main loop spins on BIT $2002 / BPL
; until the status read shows the vertical blank (bit 7), then copies the
; sprite page by DMA, sets the scroll, reads the controller, moves the
; sprites in RAM and goes back to polling. Nearly all of its time is the
; polling loop, as in the games it stands for.
;
; Build: ca65 poll.s && ld65 -C ../demo.cfg -o ombrix-poll.nes poll.o

.include "../registers.inc"

SPRITES = 16

; ---------------------------------------------------------------------------
.segment "HEADER"
; iNES: 1 PRG bank of 16 KB, 1 CHR bank of 8 KB, vertical mirroring,
; mapper 0.
    .byte "NES", $1A, 1, 1, %00000001, %00000000
    .byte 0, 0, 0, 0, 0, 0, 0, 0

; ---------------------------------------------------------------------------
.segment "ZEROPAGE"
frame:   .res 1                 ; frames seen by the main loop, wraps
pad:     .res 1                 ; buttons read this frame

.segment "OAM"
oam: .res 256                   ; sprite page, copied by DMA each frame

; ---------------------------------------------------------------------------
.segment "CODE"

reset:
    sei
    cld
    ldx #$FF
    txs
    inx                         ; X = 0
    stx PPUCTRL                 ; NMI off, for good
    stx PPUMASK                 ; rendering off while VRAM is filled

    bit PPUSTATUS
@vblank1:
    bit PPUSTATUS
    bpl @vblank1

    ; Sprites: sixteen in a diagonal row, the rest below the picture.
    lda #$FF
@hide:
    sta oam, x
    inx
    bne @hide
    ldx #0
    ldy #0
@sprite:
    tya
    asl a
    asl a
    asl a
    asl a                       ; 16 x sprite number
    sta oam, x                  ; Y
    sta oam + 3, x              ; X
    lda #1
    sta oam + 1, x              ; tile 1
    tya
    and #%00000011
    sta oam + 2, x              ; palette 0-3
    inx
    inx
    inx
    inx
    iny
    cpy #SPRITES
    bne @sprite

@vblank2:
    bit PPUSTATUS
    bpl @vblank2

    ; Palette: 32 bytes at 0x3F00.
    lda #$3F
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldx #0
@palette:
    lda palette, x
    sta PPUDATA
    inx
    cpx #32
    bne @palette

    ; Both nametables: tiles 2 and 3 in a checkerboard, then attribute
    ; bytes that give each 32 x 32 block another palette.
    bit PPUSTATUS
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldy #0                      ; tile row 0-59 over both nametables
@row:
    ldx #32
    tya
    and #1
    ora #2                      ; tile 2 or 3 to start the row
@tile:
    sta PPUDATA
    eor #1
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

    lda #%00011000              ; background and sprites, no left clip
    sta PPUMASK

main_loop:
    ; The wait: poll the status register until the vertical blank begins.
@wait:
    bit PPUSTATUS
    bpl @wait

    lda #0
    sta OAMADDR
    lda #>oam
    sta OAMDMA
    lda frame
    sta PPUSCROLL               ; the read above reset the write toggle
    lda #0
    sta PPUSCROLL

    jsr read_pad
    jsr move_sprites
    inc frame
    jmp main_loop

.include "../attributes.inc"

; Strobes the controller and shifts in the eight buttons.
read_pad:
    lda #1
    sta JOYPAD
    lda #0
    sta JOYPAD
    ldx #8
@button:
    lda JOYPAD
    lsr a
    rol pad
    dex
    bne @button
    rts

; Every sprite one pixel right and one down.
move_sprites:
    ldx #0
@next:
    inc oam, x
    inc oam + 3, x
    inx
    inx
    inx
    inx
    cpx #4 * SPRITES
    bne @next
    rts

nmi:
irq:
    rti

; ---------------------------------------------------------------------------
.segment "RODATA"
palette:
    .byte $0F, $01, $11, $21,  $0F, $06, $16, $26,  $0F, $09, $19, $29,  $0F, $04, $14, $24
    .byte $0F, $30, $27, $17,  $0F, $30, $2A, $1A,  $0F, $30, $22, $12,  $0F, $30, $25, $15

; ---------------------------------------------------------------------------
.segment "VECTORS"
    .word nmi, reset, irq

; ---------------------------------------------------------------------------
.segment "CHARS"
; Tile 0: empty. Tile 1: a ring in colour 3 (the sprite). Tiles 2 and 3:
; the checkerboard squares, colours 1 and 2 with a border in colour 3.
    .res 16, $00
    .byte $3C, $7E, $E7, $C3, $C3, $E7, $7E, $3C
    .byte $3C, $7E, $E7, $C3, $C3, $E7, $7E, $3C
    .byte $FF, $81, $81, $81, $81, $81, $81, $FF
    .byte $81, $00, $00, $00, $00, $00, $00, $81
    .byte $FF, $81, $81, $81, $81, $81, $81, $FF
    .byte $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF
