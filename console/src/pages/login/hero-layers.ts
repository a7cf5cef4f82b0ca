// The hero picture's five layers, bottom to top.
import characterBackground from './assets/hero/character-background.webp';
import characterCenter from './assets/hero/character-center.webp';
import characterLeft from './assets/hero/character-left.webp';
import characterRight from './assets/hero/character-right.webp';
import sceneBackground from './assets/hero/scene-background.webp';

export const heroLayers = [
  { name: 'scene-background', src: sceneBackground },
  { name: 'character-background', src: characterBackground },
  { name: 'character-center', src: characterCenter },
  { name: 'character-left', src: characterLeft },
  { name: 'character-right', src: characterRight },
] as const;
