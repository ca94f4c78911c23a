/* The packed editor bundle, placed in the executable's read-only data as it is. The path
   comes from the build (ZARV_ASSET_BUNDLE), which reassembles this file when it changes. */
    .section .rodata.zarv_assets, "a", @progbits
    .balign 16
    .globl zarv_assets_begin
    .type zarv_assets_begin, @object
zarv_assets_begin:
    .incbin ZARV_ASSET_BUNDLE
    .globl zarv_assets_end
zarv_assets_end:
    .byte 0
    .section .note.GNU-stack, "", @progbits
