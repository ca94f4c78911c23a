// The build inlines each imported .svg file as its markup (esbuild's text loader), so icons
// are part of the bundle and never loaded as images at run time.
declare module "*.svg" {
  const markup: string;
  export default markup;
}
