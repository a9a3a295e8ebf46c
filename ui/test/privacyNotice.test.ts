// The privacy notice served with the page tells everything the program
// promises about what leaves the computer, in Thai and in English.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const html = readFileSync(new URL('../public/PRIVACY.html', import.meta.url), 'utf8');
const text = html.replace(/<style[\s\S]*?<\/style>/, '').replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ');

describe('the privacy notice', () => {
  it.each([
    ['its version and start', /ฉบับ 1 · มีผลตั้งแต่ 26 พฤศจิกายน 2569/],
    ['no images and no patient data', /ไม่ส่งภาพและข้อมูลผู้ป่วยใด ๆ/],
    ['what feedback carries', /หัวข้อ ข้อความ ช่องทางติดต่อ \(ถ้าใส่\) รุ่นของโปรแกรม และชนิดของเครื่อง/],
    ['why feedback is taken', /เพื่อให้ผู้พัฒนาแก้ปัญหาและปรับปรุงโปรแกรม/],
    ['how long feedback is kept', /เก็บไว้ไม่เกินประมาณ 24 เดือน/],
    ['deletion by the reference shown', /ขอให้ลบได้ทุกเมื่อ โดยแจ้งเลขอ้างอิงที่โปรแกรมแสดงหลังส่ง/],
    ['the check on the computer, and its limits', /เทียบบนเครื่องนี้เท่านั้น[\s\S]*จับได้ไม่ทุกกรณี/],
    ['counts on by default, off at any time', /เปิดไว้ตั้งแต่ต้น ปิดได้ทุกเมื่อ/],
    ['nothing in the first 7 days, then monthly', /ไม่มีการส่งในช่วง 7 วันแรก หลังจากนั้นส่งเดือนละหนึ่งรายงานเมื่อเดือนนั้นจบแล้ว/],
    ['update checks at start and every 6 hours, switchable', /เมื่อเริ่มและทุก 6 ชั่วโมง เว้นแต่ปิดไว้ที่ Settings › อัปเดต/],
    ['update checks send only the network address', /ไม่ส่งสิ่งใดนอกจากหมายเลขเครือข่าย \(IP address\)/],
    ['how addresses are handled', /ใช้เพียงเพื่อตอบคำขอและป้องกันการโจมตีระบบ/],
    ['who has access', /เข้าถึงได้เฉพาะทีมผู้พัฒนาโปรแกรม/],
    ['the rights under Thai law', /พระราชบัญญัติคุ้มครองข้อมูลส่วนบุคคล พ\.ศ\. 2562[\s\S]*ร้องเรียนต่อสำนักงานคณะกรรมการคุ้มครองข้อมูลส่วนบุคคล/],
    ['whom to contact', /ติดต่อผู้พัฒนาเรื่องข้อมูลส่วนบุคคลได้/],
    ['a new notice before any change', /หากสิ่งที่ส่งเปลี่ยนไป โปรแกรมจะแสดงประกาศฉบับใหม่ก่อน/],
    ['the same in English', /kept for up to about 24 months[\s\S]*Personal Data Protection Act B\.E\. 2562/],
  ])('tells %s', (_what, pattern) => expect(text).toMatch(pattern));
});
