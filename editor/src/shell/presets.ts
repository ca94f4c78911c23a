// The document presets of New Document: paper, book trims, game components, screens.

export type PresetUnit = "mm" | "in" | "px";
export type PresetCategory = "print" | "book" | "board-game" | "web" | "mobile";

export interface Preset {
  id: string;
  label: string;
  category: PresetCategory;
  w: number;
  h: number;
  unit: PresetUnit;
  dpi: number;
  bleed: number;
  safe: number;
}

export const PRESET_CATEGORIES: readonly { id: PresetCategory; label: string }[] = [
  { id: "print", label: "Print" },
  { id: "book", label: "Book" },
  { id: "board-game", label: "Board game" },
  { id: "web", label: "Web" },
  { id: "mobile", label: "Mobile" },
];

type Row = [id: string, label: string, w: number, h: number, unit: PresetUnit];

function category(cat: PresetCategory, rows: Row[], dpi: number, bleedSafe: (unit: PresetUnit) => [number, number]): Preset[] {
  return rows.map(([id, label, w, h, unit]) => {
    const [bleed, safe] = bleedSafe(unit);
    return { id, label, category: cat, w, h, unit, dpi, bleed, safe };
  });
}

const PRINT: Row[] = [
  ["print-a0", "A0", 841, 1189, "mm"],
  ["print-a1", "A1", 594, 841, "mm"],
  ["print-a2", "A2", 420, 594, "mm"],
  ["print-a3", "A3", 297, 420, "mm"],
  ["print-a4", "A4", 210, 297, "mm"],
  ["print-a5", "A5", 148, 210, "mm"],
  ["print-a6", "A6", 105, 148, "mm"],
  ["print-b4", "B4", 250, 353, "mm"],
  ["print-b5", "B5", 176, 250, "mm"],
  ["print-b6", "B6", 125, 176, "mm"],
  ["print-us-letter", "US Letter", 8.5, 11, "in"],
  ["print-us-legal", "US Legal", 8.5, 14, "in"],
  ["print-tabloid", "Tabloid", 11, 17, "in"],
  ["print-us-statement", "US Statement", 5.5, 8.5, "in"],
  ["print-us-executive", "US Executive", 7.25, 10.5, "in"],
  ["print-ansi-c", "ANSI C", 17, 22, "in"],
];

const BOOK: Row[] = [
  ["book-pocketbook", "Pocketbook", 4.25, 6.875, "in"],
  ["book-mass-market", "Mass Market", 4.25, 7, "in"],
  ["book-novella", "Novella", 5, 8, "in"],
  ["book-small-trade", "Small Trade", 5.25, 8, "in"],
  ["book-digest", "Digest", 5.5, 8.5, "in"],
  ["book-us-trade", "US Trade", 6, 9, "in"],
  ["book-royal", "Royal", 6.14, 9.21, "in"],
  ["book-comic", "Comic", 6.625, 10.25, "in"],
  ["book-executive", "Executive", 7, 10, "in"],
  ["book-crown-quarto", "Crown Quarto", 7.44, 9.69, "in"],
  ["book-square-small", "Square 8 × 8", 8, 8, "in"],
  ["book-photo", "Photo Book 8 × 10", 8, 10, "in"],
  ["book-square", "Square 8.5 × 8.5", 8.5, 8.5, "in"],
  ["book-letter", "Letter 8.5 × 11", 8.5, 11, "in"],
  ["book-demy", "Demy", 138, 216, "mm"],
  ["book-a5", "A5", 148, 210, "mm"],
  ["book-uk-royal", "UK Royal", 156, 234, "mm"],
  ["book-a4", "A4", 210, 297, "mm"],
  ["book-a4-landscape", "A4 Landscape", 297, 210, "mm"],
];

const BOARD_GAME: Row[] = [
  ["board-game-poker-card", "Poker card", 2.5, 3.5, "in"],
  ["board-game-bridge-card", "Bridge card", 2.25, 3.5, "in"],
  ["board-game-tarot-card", "Tarot card", 2.75, 4.75, "in"],
  ["board-game-mini-card", "Mini card", 41, 63, "mm"],
  ["board-game-mini-euro-card", "Mini Euro card", 44, 68, "mm"],
  ["board-game-euro-card", "Euro card", 59, 92, "mm"],
  ["board-game-square-card", "Square card", 2.5, 2.5, "in"],
  ["board-game-large-square-card", "Large square card", 3.5, 3.5, "in"],
  ["board-game-jumbo-card", "Jumbo card", 3.5, 5.75, "in"],
  ["board-game-business-card", "Business card", 3.5, 2, "in"],
  ["board-game-domino-card", "Domino card", 1.75, 3.5, "in"],
  ["board-game-micro-card", "Micro card", 1.25, 1.75, "in"],
  ["board-game-tile-1in", "Square tile 1 in", 1, 1, "in"],
  ["board-game-tile-1-5in", "Square tile 1.5 in", 1.5, 1.5, "in"],
  ["board-game-tile-2in", "Square tile 2 in", 2, 2, "in"],
  ["board-game-tile-3in", "Square tile 3 in", 3, 3, "in"],
  ["board-game-hex-tile-2in", "Hex tile 2 in", 2, 1.732, "in"],
  ["board-game-domino-tile", "Domino tile", 1, 2, "in"],
  ["board-game-token-0-75in", "Token 0.75 in", 0.75, 0.75, "in"],
  ["board-game-token-1in", "Token 1 in", 1, 1, "in"],
  ["board-game-token-1-25in", "Token 1.25 in", 1.25, 1.25, "in"],
  ["board-game-token-1-5in", "Token 1.5 in", 1.5, 1.5, "in"],
  ["board-game-board-bifold", "Bi-fold board", 18, 18, "in"],
  ["board-game-board-quadfold", "Quad-fold board", 20, 20, "in"],
  ["board-game-board-sixfold", "Six-fold board", 18, 27, "in"],
  ["board-game-board-half", "Half board", 10, 20, "in"],
  ["board-game-box-small", "Small box lid", 5, 7, "in"],
  ["board-game-box-large", "Large box lid", 12, 12, "in"],
];

const WEB: Row[] = [
  ["web-1920x1080", "Desktop HD 1920 × 1080", 1920, 1080, "px"],
  ["web-1366x768", "Laptop 1366 × 768", 1366, 768, "px"],
  ["web-1280x720", "HD 1280 × 720", 1280, 720, "px"],
  ["web-1080x1080", "Square post 1080 × 1080", 1080, 1080, "px"],
  ["web-1080x1920", "Story 1080 × 1920", 1080, 1920, "px"],
  ["web-1200x630", "Link preview 1200 × 630", 1200, 630, "px"],
  ["web-1500x500", "Header banner 1500 × 500", 1500, 500, "px"],
];

const MOBILE: Row[] = [
  ["mobile-360x800", "Phone 360 × 800", 360, 800, "px"],
  ["mobile-375x667", "Small phone 375 × 667", 375, 667, "px"],
  ["mobile-390x844", "Phone 390 × 844", 390, 844, "px"],
  ["mobile-393x852", "Phone 393 × 852", 393, 852, "px"],
  ["mobile-412x915", "Phone 412 × 915", 412, 915, "px"],
  ["mobile-430x932", "Large phone 430 × 932", 430, 932, "px"],
  ["mobile-820x1180", "Tablet 820 × 1180", 820, 1180, "px"],
  ["mobile-1024x1366", "Large tablet 1024 × 1366", 1024, 1366, "px"],
];

export const PRESETS: readonly Preset[] = [
  ...category("print", PRINT, 300, (u) => (u === "mm" ? [3, 0] : [0.125, 0])),
  ...category("book", BOOK, 300, (u) => (u === "mm" ? [3, 12.7] : [0.125, 0.5])),
  ...category("board-game", BOARD_GAME, 300, (u) => (u === "mm" ? [3, 3] : [0.125, 0.125])),
  ...category("web", WEB, 96, () => [0, 0]),
  ...category("mobile", MOBILE, 96, () => [0, 0]),
];

export const presetById = (id: string): Preset | undefined => PRESETS.find((p) => p.id === id);

/** A preset length in document units: inches × dpi, millimetres / 25.4 × dpi, pixels as they are. */
export function toUnits(length: number, unit: PresetUnit, dpi: number): number {
  if (unit === "in") return Math.round(length * dpi);
  if (unit === "mm") return Math.round((length / 25.4) * dpi);
  return Math.round(length);
}

export function presetSize(preset: Preset): { w: number; h: number } {
  return { w: toUnits(preset.w, preset.unit, preset.dpi), h: toUnits(preset.h, preset.unit, preset.dpi) };
}
