// Where another cell's image plane cuts a cell's plane: the segment the
// cross-reference lines draw, from the four world corners of the other image.
import { dot, type Vec3 } from './planes';

/** Cells whose normals agree closer than this are parallel and cut nowhere. */
export const PARALLEL_COS = 0.999;
/** An image edge this close to perpendicular to the plane's normal runs along the plane. */
const ALONG_PLANE_COS = 0.001;

export interface Plane {
  normal: Vec3;
  /** normal · any point of the plane */
  offset: number;
}

export function planeThrough(normal: Vec3, point: readonly number[]): Plane {
  return { normal, offset: dot(normal, point) };
}

/** The point where the line through a and b meets the plane (not finite when the line runs along it). */
export function linePlane(a: readonly number[], b: readonly number[], plane: Plane): Vec3 {
  const d: Vec3 = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
  const t = (plane.offset - dot(plane.normal, a)) / dot(plane.normal, d);
  return [a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]];
}

function normalise(v: Vec3): Vec3 {
  const l = Math.hypot(v[0], v[1], v[2]);
  return l > 0 ? [v[0] / l, v[1] / l, v[2] / l] : [NaN, NaN, NaN];
}

/**
 * The two world points of the line where the image with these corners
 * (top-left, top-right, bottom-left, bottom-right) cuts the plane; null when
 * the planes are parallel or the corners are too few.
 */
export function crossSegment(plane: Plane, otherNormal: readonly number[], corners: readonly (readonly number[])[]): [Vec3, Vec3] | null {
  if (Math.abs(dot(plane.normal, otherNormal)) > PARALLEL_COS) return null;
  if (corners.length < 4) return null;
  const [tl, tr, bl, br] = corners;
  const vertical = normalise([tl[0] - bl[0], tl[1] - bl[1], tl[2] - bl[2]]);
  const alongPlane = Math.abs(dot(vertical, plane.normal)) < ALONG_PLANE_COS;
  const [a, b] = alongPlane ? [linePlane(tl, tr, plane), linePlane(bl, br, plane)] : [linePlane(tl, bl, plane), linePlane(tr, br, plane)];
  return [a, b];
}
